// The temporary outputs of the conversions still running, so that an interrupt can remove them
// before the process ends. Shared by every thread; safe to read from a signal handler.
//
// A file is created between begin_temporary_file and end_temporary_file, and registered in
// between. An interrupt first stops new creations, then waits for the ones under way, so no
// thread creates a file after the removal has looked for it, and no name is read half copied.
#pragma once

#include <string>

// False once an interrupt has begun removing the files: the caller then creates none.
bool begin_temporary_file();
void end_temporary_file();

// Returns a ticket for unregister_temporary_file; -1 when every place is taken (the file is
// then not removed on an interrupt, which is all that is lost). Only between begin and end.
int register_temporary_file(const std::string& name);
void unregister_temporary_file(int ticket);

// Removes every registered file; async-signal-safe. It waits (a second at most) for files
// being created on other threads to be registered.
void remove_registered_temporary_files();
