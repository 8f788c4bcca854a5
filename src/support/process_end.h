// Every fatal end of a run goes through end_process, so an embedding harness (the fuzzer) can
// tell a refused input from a crash by installing a hook that unwinds instead of exiting.
#pragma once

using EndProcessHook = void (*)(int status);

// The hook must not return (it throws or long-jumps); passing nullptr restores std::exit.
void set_end_process_hook(EndProcessHook hook);

[[noreturn]] void end_process(int status);
