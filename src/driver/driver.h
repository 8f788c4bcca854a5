// The command-line run: banner, switches, then one conversion through the core.
#pragma once

// Returns the exit status: 0 after a conversion, 1 after the usage text or any failure.
int run_driver(int argc, char** argv);
