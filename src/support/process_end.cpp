#include "support/process_end.h"

#include <cstdio>
#include <cstdlib>

namespace {
EndProcessHook installed_hook = nullptr;
}

void set_end_process_hook(EndProcessHook hook) {
    installed_hook = hook;
}

void end_process(int status) {
    if (installed_hook != nullptr) {
        installed_hook(status);
    }
    // std::exit flushes and closes every open stream, so a partly written output stays on disk.
    std::exit(status);
}
