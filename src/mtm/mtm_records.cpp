/*
 * Decodes raw MTM bytes into structs and works out where the blocks of a module lie. Fields are
 * taken from fixed byte positions, so struct padding has no influence on the result. The position
 * functions form a chain, in which each block starts where the one before it ends. pattern_cell
 * joins the pattern table with the unpacked tracks.
 */
#include "mtm/mtm_records.h"

#include <cstring>

#include "support/bytes.h"

MtmHeader parse_mtm_header(const uint8_t* bytes) {
    MtmHeader header{};
    std::memcpy(header.signature, bytes + 0, 3);
    header.version = bytes[3];
    std::memcpy(header.song_name, bytes + 4, 20);
    header.track_count = read_u16le(bytes + 24);
    header.last_pattern = bytes[26];
    header.last_order = bytes[27];
    header.comment_length = read_u16le(bytes + 28);
    header.sample_count = bytes[30];
    header.attribute = bytes[31];
    header.rows_per_track = bytes[32];
    header.channel_count = bytes[33];
    std::memcpy(header.pan, bytes + 34, 32);
    return header;
}

MtmSample parse_mtm_sample(const uint8_t* bytes) {
    MtmSample sample{};
    std::memcpy(sample.name, bytes + 0, 22);
    sample.length = read_u32le(bytes + 22);
    sample.loop_start = read_u32le(bytes + 26);
    sample.loop_end = read_u32le(bytes + 30);
    sample.finetune = static_cast<int8_t>(bytes[34]);
    sample.volume = bytes[35];
    sample.attribute = bytes[36];
    return sample;
}

void unpack_track(const uint8_t* packed, TrackCell* cells) {
    for (uint32_t row = 0; row < ROWS_PER_TRACK; ++row) {
        const uint8_t* b = packed + row * 3;
        TrackCell& cell = cells[row];
        // The bytes 61 2A 05 (hex) give note 24, instrument 16 + 2 = 18, command 10 and parameter
        // 5.
        cell.note = static_cast<uint8_t>(b[0] >> 2);
        cell.instrument = static_cast<uint8_t>(((b[0] & 3) << 4) | (b[1] >> 4));
        cell.command = static_cast<uint8_t>(b[1] & 15);
        cell.parameter = b[2];
    }
}

uint32_t mtm_order_count(const MtmHeader& header) {
    // A last_order of 200 is cut to 127, so the result lies in 1..128.
    const uint32_t last_order =
        header.last_order > MAX_LAST_ORDER ? MAX_LAST_ORDER : header.last_order;
    return last_order + 1;
}

uint64_t mtm_order_list_position(const MtmHeader& header) {
    return uint64_t{MTM_HEADER_SIZE} + uint64_t{MTM_SAMPLE_SIZE} * header.sample_count;
}

uint64_t mtm_track_block_position(const MtmHeader& header) {
    return mtm_order_list_position(header) + MTM_ORDER_LIST_SIZE;
}

uint64_t mtm_pattern_table_position(const MtmHeader& header) {
    return mtm_track_block_position(header) + uint64_t{MTM_TRACK_SIZE} * header.track_count;
}

uint64_t first_sample_data_offset(const MtmHeader& header) {
    // One sample, 2 tracks, last_pattern 0 and no comment give 66 + 37 + 128 + 384 + 64 = 679.
    return mtm_pattern_table_position(header) +
           uint64_t{CHANNELS_PER_PATTERN} * 2 * (uint64_t{header.last_pattern} + 1) +
           header.comment_length;
}

uint64_t mtm_declared_size(const MtmHeader& header, const MtmSample* samples, uint32_t count) {
    uint64_t size = first_sample_data_offset(header);
    for (uint32_t j = 0; j < count; ++j) {
        size += samples[j].length;
    }
    return size;
}

const TrackCell& pattern_cell(const TrackStore& tracks, const PatternTable& patterns,
                              uint32_t pattern, uint32_t channel, uint32_t row) {
    uint32_t track = patterns.track_numbers[pattern * CHANNELS_PER_PATTERN + channel];
    // track_count itself is a valid index because of the empty track in front, hence > and not >=.
    // Pattern and channel are not checked; the caller keeps them in range.
    if (track > tracks.track_count) {
        track = 0;
    }
    return tracks.cells[track * ROWS_PER_TRACK + row];
}
