// One MTM pattern as one packed S3M pattern.
#pragma once

#include <cstdint>

#include "support/alloc.h"
#include "support/bytes.h"

struct ConverterState;
struct ConversionChanges;

constexpr uint32_t PACKED_PATTERN_BUFFER_SIZE = 65536;
// The longest pattern packs to this: the length word, then 64 rows of 32 five-byte entries and
// their end byte.
constexpr uint32_t MAX_PACKED_PATTERN_SIZE = 2 + 64 * (1 + 32 * 5);
// The buffer pack_pattern_into packs into: the longest pattern, and room for the eight bytes
// it stores at once at the end of the last entry.
constexpr uint32_t PATTERN_PACK_BUFFER_SIZE = MAX_PACKED_PATTERN_SIZE + 8;
constexpr uint8_t S3M_EMPTY_NOTE = 0xFF;

// The S3M note byte: octave (note / 12 + 2) in the high nibble, semitone in the low.
uint8_t encode_note(uint8_t mtm_note);

// A zero-filled 65536-byte buffer whose first little-endian word is the packed length,
// counting that word, followed by 64 packed rows. The same pattern always packs the same.
Block<uint8_t> pack_pattern(const ConverterState& state, uint32_t pattern);

// The same bytes into a buffer the caller reuses from pattern to pattern (at least
// PATTERN_PACK_BUFFER_SIZE bytes; what follows the returned length is left undefined): a song
// of 256 patterns then zeroes one buffer, not 512. Returns the packed length. With changes
// given, what the MTM loses in the pattern is counted there.
uint16_t pack_pattern_into(const ConverterState& state, uint32_t pattern, uint8_t* out,
                           ConversionChanges* changes = nullptr);

// The most bytes the pattern can pack to, for the channels it uses: 64 rows of five-byte
// entries on those channels, their end bytes and the length word.
uint32_t packed_pattern_bound(const ConverterState& state, uint32_t pattern);

inline uint16_t packed_length(const uint8_t* packed) {
    return read_u16le(packed);
}
