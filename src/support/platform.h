// The few things the converter needs from the operating system, behind one small interface.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Blanks the terminal and homes the cursor; prints nothing when standard output is not a
// terminal, so logs and pipes stay plain text.
void clear_screen();

// True when standard output is a terminal.
bool standard_output_is_terminal();

// True where text for standard output may wait until the program ends: an interrupt's cleanup
// then runs in place of the program (a POSIX signal handler), so it can write what waits
// without racing the program as it adds to it.
bool may_defer_standard_output();

// Writes to standard output past the C library's stream; safe in an interrupt's cleanup.
void write_standard_output(const char* text, size_t length);

// Bytes of memory still available to the process; 0 when the system cannot say.
uint64_t query_free_memory();

// 64 bits the system draws at random (not to be guessed by another process).
uint64_t random_bits();

// Has the system give a block about to be filled its pages at once, where it can: one call
// instead of a page fault for each page, which costs a third more. Nothing else changes.
void prefault_pages(void* block, size_t size);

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

// The copy inside the kernel that copy_file_bytes tries first (POSIX builds): like Linux's
// copy_file_range, up to count bytes from *in_offset (advanced) to the output descriptor's own
// offset (advanced); the bytes copied, 0 at the input's end, or -1 with errno set. Tests put
// their own in its place to act out refusals, interruptions and short copies; returns the one
// it replaces.
using KernelCopy = long (*)(int in, int64_t* in_offset, int out, size_t count);
KernelCopy replace_kernel_copy(KernelCopy copy);

// Reads up to count bytes of the file from position on, wherever the stream stands and past
// its buffer (bytes written through the stream must be flushed first); returns how many it got
// (fewer at the file's end, none past it).
size_t read_file_at(FILE* file, uint64_t position, void* buffer, size_t count);

// --- Gathered writes ---

// One stretch of a gathered write: count bytes at bytes, or, with bytes null, count bytes of
// the input from input_position on.
struct GatherPiece {
    const uint8_t* bytes;
    uint64_t input_position;
    uint64_t count;
};

// Copies of the input up to this long are gathered from a mapping rather than copied inside
// the kernel, whose call costs more than their bytes; the copies of one gathered write lie
// within a stretch of the input no longer than the span, so the pages mapped stay few.
constexpr uint64_t GATHERED_COPY_LIMIT = 256 * 1024;
constexpr uint64_t GATHERED_SPAN_LIMIT = 1024 * 1024;

// True where write_gathered works (POSIX builds); elsewhere the output is written as it comes.
bool can_gather_writes();

// Writes the pieces in order at the output's end, past its stream's buffer: long copies of the
// input inside the kernel, short ones in the same system call as the bytes around them, from a
// mapping of the input when may_map, else read into a small buffer. What the input lacks (past
// in_size, or past the file's end when it has shrunk since) is written as zeros. Returns 0, or
// the errno of the write that failed; nothing after that is written.
int write_gathered(FILE* out, FILE* in, uint64_t in_size, const GatherPiece* pieces,
                   size_t piece_count, bool may_map);

// --- Replacing the output only when it is complete ---

// The name a file written as path really gets: path itself, or the end of the chain of symbolic
// links it starts (a name that may not exist yet).
std::string follow_symbolic_links(const std::string& path);

enum class ExistingOutput {
    missing,       // nothing of that name
    replaceable,   // a plain file with one link, which a renamed file may take the place of
    in_place,      // a device, a pipe, or a file with several links: written where it is
    not_writable,  // a file this process may not write
    directory,
};

// What the name holds now; permissions receives a replaceable file's permission bits.
ExistingOutput examine_output(const std::string& path, uint32_t& permissions);

// Creates a file of that name for writing, only if no file has it (one step, no race); nullptr
// otherwise, name_taken telling whether the name exists. The file gets what any new file gets
// (0666 less the umask on POSIX).
FILE* create_new_file(const std::string& name, bool& name_taken);

// Gives an open file the permission bits of the file it replaces; false when it cannot.
bool set_permissions(FILE* file, uint32_t permissions);

// Renames from over to, in one step; false when it cannot.
bool replace_file(const std::string& from, const std::string& to);

// Removes a file; safe to call from a signal handler.
void remove_file(const char* name);

// Sleeps about a millisecond; safe to call from a signal handler.
void pause_one_millisecond();

// Runs cleanup when the process is interrupted (SIGINT, SIGTERM, SIGHUP; Ctrl+C or closing the
// console on Windows), then ends the process by that signal (Windows: the Ctrl+C exit status).
void on_interrupt(void (*cleanup)());
