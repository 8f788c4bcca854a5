// The command-line run: banner, switches, files, detection, conversion, report.
#pragma once

struct ConverterState;

// Returns 0 after a conversion; every failure ends the process through end_process(1).
int run_driver(int argc, char** argv, ConverterState& state);
