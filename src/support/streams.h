// The streams of a conversion: an input file or buffer, and an output file or buffer. The
// output is written strictly front to back; its position is counted here rather than asked of
// the stream, so it is exact for any sink and never moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "retrak.hpp"

// Bytes of a block input held apart from its first part: count bytes from position on. Or,
// when shrunk is set, only what -r keeps of the sample whose data begins at position and
// declares count bytes: its 64000 picked bytes, so that the rest need not be held at all.
// A shrunk range without data is one whose picked bytes the caller keeps and puts in place
// itself (see OutputStream::picked_pieces).
struct HeldRange {
    uint64_t position = 0;
    uint64_t count = 0;
    const uint8_t* data = nullptr;
    bool shrunk = false;
};

// Either a file (file set) or a block of memory (data and size).
struct InputStream {
    FILE* file = nullptr;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;  // where the next read begins; a file is read at it, not sought
    // Of a block: data holds only the first held of its size bytes, and ranges (when set) some
    // more; reading anything else throws InputNotHeld.
    uint64_t held = UINT64_MAX;
    const std::vector<HeldRange>* ranges = nullptr;
};

// What a gathering output holds back: a stretch of its bytes waiting, or a copy of the input.
struct PendingPiece {
    bool from_input;
    uint64_t position;  // in the waiting bytes, or in the input
    uint64_t count;
};

// Either a file (file set) or a growing buffer (memory set).
struct OutputStream {
    FILE* file = nullptr;
    std::vector<uint8_t>* memory = nullptr;
    uint64_t position = 0;
    // When set, copies of a block input are listed here rather than written to memory.
    std::vector<retrak::InputPiece>* pieces = nullptr;
    // Where the picked bytes of shrunk ranges without data go, input_position being where
    // their sample's data begins: the caller puts them there, as it does the pieces.
    std::vector<retrak::InputPiece>* picked_pieces = nullptr;

    // A file written by gathered writes (where the platform has them): the bytes and the
    // copies of copy_source wait, in order, and leave together in a few system calls.
    bool gather = false;
    // Short copies come from a mapping of the input. Not while other conversions run in the
    // process: each unmapping would interrupt every processor they run on.
    bool map_copies = false;
    std::vector<uint8_t> waiting;
    std::vector<PendingPiece> pending;
    FILE* copy_source = nullptr;
    uint64_t copy_source_size = 0;
    uint64_t mapped_span_begin = UINT64_MAX;  // of the short copies waiting
    uint64_t mapped_span_end = 0;
    int error = 0;  // errno of the first gathered write that failed; nothing more goes out
};

// The conversion needs input bytes its caller kept back (see retrak::convert_head).
struct InputNotHeld {};

// A memory output that cannot grow ends the conversion like any failed allocation.
void write_bytes(OutputStream& out, const void* data, size_t count);

// Sends what a gathering output holds back; nothing for any other output.
void flush_output(OutputStream& out);

// The length of an open file, in bytes; 0 when the platform cannot say.
uint64_t input_file_size(FILE* file);

// Positions the input at an absolute position; false when the platform cannot get there.
bool seek_input(InputStream& in, uint64_t position);

// The shrunk range that holds (or whose caller keeps) the 64000 bytes -r keeps of the sample
// whose data begins at position; null when there is none.
const HeldRange* held_shrunk_range(const InputStream& in, uint64_t position);

// Counts count bytes of the output as written, for the caller to put in place: the picked
// bytes of a shrunk range it keeps, whose sample's data begins at input_position. Throws
// InputNotHeld when the output lists no such places.
void leave_picked_bytes(OutputStream& out, uint64_t input_position, uint64_t count);

// Reads up to count bytes from the current position on; returns how many it got.
size_t read_input(InputStream& in, void* buffer, size_t count);

// Seeks to an absolute position and reads up to count bytes; what the input lacks stays as it
// was in the buffer. Returns the number of bytes actually read.
size_t read_at(InputStream& in, uint64_t position, void* buffer, size_t count);

// Copies count bytes of the input from position on to the output and counts them, as far as
// it can without a buffer of the process. Returns the bytes copied: fewer when the input ends
// first, or when this pair of streams cannot be copied directly (the caller copies the rest).
uint64_t copy_input_to_output(InputStream& in, uint64_t position, OutputStream& out,
                              uint64_t count);
