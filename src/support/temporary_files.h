// The temporary outputs of the conversions still running, so that an interrupt can remove them
// before the process ends. Shared by every thread; safe to read from a signal handler.
//
// A name is registered before its file is created, between begin_temporary_file and
// end_temporary_file. An interrupt first stops new creations, then waits for the ones under
// way, then removes every registered name, whether its file was created yet or not: an
// interrupt arriving on the creating thread itself, or while another thread is held up between
// creating and returning, still finds the name.
#pragma once

#include <string>

// False once an interrupt has begun removing the files: the caller then creates none.
bool begin_temporary_file();
void end_temporary_file();

// Returns a ticket for unregister_temporary_file; -1 when every place is taken (the file is
// then not removed on an interrupt, which is all that is lost). Only between begin and end,
// and before the file of that name is created: until it is unregistered, an interrupt may
// remove that name.
int register_temporary_file(const std::string& name);
void unregister_temporary_file(int ticket);

// Removes every registered file; async-signal-safe. It waits (a second at most) for files
// being created on other threads.
void remove_registered_temporary_files();
