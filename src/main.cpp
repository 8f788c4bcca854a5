#include <cstdio>

#include "driver/driver.h"

int main(int argc, char** argv) {
    // A line at a time into a file or pipe too, so an interrupt keeps the lines printed so far.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return run_driver(argc, argv);
}
