// The songs the benchmark converts, generated so that every run measures the same bytes.
#pragma once

#include <cstdint>

#include "mtm_builder.h"

// About 200 KB: 8 channels, 32 patterns of 256 distinct tracks, 16 samples of 9000 bytes.
// Different seeds give different notes and sample bytes of the same shape.
MtmSong make_typical_song(uint32_t seed);

// 63 samples of sample_length bytes (63 is the most a cell's instrument field can name) and
// 64 patterns whose 32 channels have a note, an instrument and a command in every row: each
// packs to 10306 bytes, the longest a pattern can be, and the last still begins below 1 MiB.
// The patterns do not depend on sample_length.
constexpr uint32_t BIG_SONG_SAMPLE_COUNT = 63;
constexpr uint32_t BIG_SONG_PATTERN_COUNT = 64;
MtmSong make_big_song(uint32_t sample_length);

// One sample of sample_length bytes and one short pattern: memory must not grow with it.
MtmSong make_long_sample_song(uint32_t sample_length);

// About 10 KB: 255 sample records that each declare almost 4 GiB the file does not hold. With
// -r every sample shrinks from bytes past the end of the file, so the time must follow the
// file, not what it declares; without -r the second sample would begin past 256 MiB, and the
// song is refused.
constexpr uint32_t DECLARED_SONG_SAMPLE_LENGTH = 0xFFFFFFF0;
MtmSong make_declared_song();
