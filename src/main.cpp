#include <cstdio>

#include "driver/driver.h"

int main(int argc, char** argv) {
    // A line at a time on a terminal; into a file or a pipe the driver holds its text itself.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return run_driver(argc, argv);
}
