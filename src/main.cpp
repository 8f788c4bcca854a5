#include "converter_state.h"
#include "driver/driver.h"

int main(int argc, char** argv) {
    static ConverterState state;
    return run_driver(argc, argv, state);
}
