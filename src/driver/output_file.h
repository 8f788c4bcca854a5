// The output of a conversion to a named file: written into a new temporary file beside it and
// renamed over the name only when every byte is written, so no failure or interrupt ever
// leaves half a song under the name, or takes away the file it held before.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct OutputFile {
    std::string target;     // the file the name stands for, after symbolic links
    std::string temporary;  // empty when the output is written in place
    int ticket = -1;        // of the temporary file's place in the interrupt list
    FILE* file = nullptr;
    int error = 0;        // errno of what failed in opening or finishing it; 0 when unknown
    int write_error = 0;  // errno of a write past the stream that failed, given by its writer
    std::unique_ptr<char[]> buffer;  // the stream's, in place of the system's 4 KiB
};

// For tests: run on the creating thread once a temporary output exists, before the conversion
// is given it, to meet an interrupt at the worst moment. Null otherwise.
extern void (*after_creating_temporary_output)();

// Opens where a conversion to name writes: a temporary file, or the name itself for a device,
// a pipe, a file with several links, or a folder that takes no new file. False when neither
// opens (output.error saying why); nothing is then created or changed.
bool open_output_file(const std::string& name, OutputFile& output);

// Flushes and closes the output and puts a temporary file in its place. False when any of it
// fails (output.error saying why); the temporary file is then gone and the name holds what it
// held before.
bool finish_output_file(OutputFile& output);

// Closes a failed conversion's output and removes its temporary file.
void abandon_output_file(OutputFile& output);
