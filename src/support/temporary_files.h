// The temporary outputs of the conversions still running, so that an interrupt can remove them
// before the process ends. Shared by every thread; safe to read from a signal handler.
#pragma once

#include <string>

// Returns a ticket for unregister_temporary_file; -1 when every place is taken (the file is
// then not removed on an interrupt, which is all that is lost).
int register_temporary_file(const std::string& name);
void unregister_temporary_file(int ticket);

// Removes every registered file; async-signal-safe.
void remove_registered_temporary_files();
