// The MTM module as stored on disk, and the unpacked track data the converter works from.
#pragma once

#include <cstdint>

#include "support/alloc.h"

constexpr uint32_t MTM_HEADER_SIZE = 66;
constexpr uint32_t MTM_SAMPLE_SIZE = 37;
constexpr uint32_t MTM_ORDER_LIST_SIZE = 128;
constexpr uint32_t MTM_TRACK_SIZE = 192;  // 64 rows of 3 packed bytes
constexpr uint32_t ROWS_PER_TRACK = 64;
constexpr uint32_t CHANNELS_PER_PATTERN = 32;
constexpr uint32_t MAX_LAST_ORDER = MTM_ORDER_LIST_SIZE - 1;

struct MtmHeader {
    uint8_t signature[3];
    uint8_t version;
    uint8_t song_name[20];  // zero-terminated only when shorter than 20 characters
    uint16_t track_count;
    uint8_t last_pattern;  // pattern count minus one
    uint8_t last_order;    // song length minus one
    uint16_t comment_length;
    uint8_t sample_count;
    uint8_t attribute;
    uint8_t rows_per_track;  // ignored: every track holds 64 rows
    uint8_t channel_count;
    uint8_t pan[32];  // 0..15, low values left
};

struct MtmSample {
    uint8_t name[22];
    uint32_t length;
    uint32_t loop_start;
    uint32_t loop_end;
    int8_t finetune;
    uint8_t volume;
    uint8_t attribute;  // bit 0: 16-bit data
};

struct TrackCell {
    uint8_t note;        // 0 none, else 1..63
    uint8_t instrument;  // 0 none, else the sample number counted from 1
    uint8_t command;     // MTM effect 0..15
    uint8_t parameter;
};

// Track 0 is the empty track; file track t lives at index t + 1.
struct TrackStore {
    uint32_t track_count = 0;  // tracks stored in the file, not counting track 0
    Block<TrackCell> cells;    // (track_count + 1) * 64 cells
};

// For each pattern, 32 track numbers, one per channel column.
struct PatternTable {
    uint32_t pattern_count = 0;
    Block<uint16_t> track_numbers;  // pattern_count * 32 entries
};

MtmHeader parse_mtm_header(const uint8_t* bytes);
MtmSample parse_mtm_sample(const uint8_t* bytes);

// Unpacks 64 rows of 3 bytes: b0 = note(6) instrument-high(2), b1 = instrument-low(4)
// command(4), b2 = parameter.
void unpack_track(const uint8_t* packed, TrackCell* cells);

// The orders actually read: last_order + 1, never past the 128-entry order list.
uint32_t mtm_order_count(const MtmHeader& header);

// Input positions of the blocks behind the sample records, each following from the counts.
uint64_t mtm_order_list_position(const MtmHeader& header);
uint64_t mtm_track_block_position(const MtmHeader& header);
uint64_t mtm_pattern_table_position(const MtmHeader& header);

// Input position of the first sample's data; the others follow by their full lengths.
uint64_t first_sample_data_offset(const MtmHeader& header);

// The length of the file that the header and the count sample records declare: up to the end
// of the last sample's data (of the comment when there are no samples).
uint64_t mtm_declared_size(const MtmHeader& header, const MtmSample* samples, uint32_t count);

// The cell a channel plays in one row; track numbers beyond the store read as empty.
const TrackCell& pattern_cell(const TrackStore& tracks, const PatternTable& patterns,
                              uint32_t pattern, uint32_t channel, uint32_t row);
