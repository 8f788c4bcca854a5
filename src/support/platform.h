// The few things the converter needs from the operating system, behind one small interface.
#pragma once

#include <cstdint>
#include <cstdio>

// Blanks the terminal and homes the cursor; prints nothing when standard output is not a
// terminal, so logs and pipes stay plain text.
void clear_screen();

// Bytes of memory still available to the process; 0 when the system cannot say.
uint64_t query_free_memory();

// True when the opened stream is a regular file (not a directory, device or pipe).
bool is_regular_file(FILE* stream);

// True when both names exist and denote the same file (links and letter case resolved).
bool same_file(const char* first, const char* second);

// True when c separates directories in a path typed on this platform.
bool is_path_separator(char c);

// Copies up to count bytes of the input file, from in_position on, to the output's current
// end without passing them through a buffer of the process, after flushing the output.
// Returns how many it copied: fewer when the input ends first, and 0 where the platform cannot
// (the caller then copies the rest itself, which also reports a failing output).
uint64_t copy_file_bytes(FILE* in, uint64_t in_position, FILE* out, uint64_t count);
