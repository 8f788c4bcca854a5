// The streams of a run. The output is written strictly front to back; its position is
// counted here rather than asked of the stream, so it is exact for any sink and never moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct OutputStream {
    FILE* file = nullptr;
    uint64_t position = 0;
};

void write_bytes(OutputStream& out, const void* data, size_t count);

// Positions the input at an absolute position; false when the platform cannot get there.
bool seek_input(FILE* in, uint64_t position);

// Seeks to an absolute position and reads up to count bytes; what the file lacks stays as it
// was in the buffer. Returns the number of bytes actually read.
size_t read_at(FILE* in, uint64_t position, void* buffer, size_t count);

// Copies count bytes of the input from position on to the output and counts them, as far as
// the platform can without a buffer of the process. Returns the bytes copied.
uint64_t copy_input_to_output(FILE* in, uint64_t position, OutputStream& out, uint64_t count);
