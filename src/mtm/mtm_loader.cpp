/*
 * Fills a ConverterState from an MTM input, one block of the module at a time. load_mtm_header
 * comes first, since the block positions and table sizes are computed from the header it stores.
 * Then allocate_sample_tables must precede load_sample_records, which must precede
 * compute_sample_offsets, because the offsets are running sums of the record lengths. The order
 * list, the tracks and the pattern table need the header alone.
 */
#include "mtm/mtm_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "converter_state.h"
#include "s3m/s3m_records.h"
#include "support/bytes.h"
#include "support/console.h"
#include "support/platform.h"

MtmHeader read_mtm_header(InputStream& input) {
    // Starts as zeros, so a header cut short parses with zero counts for what is missing.
    uint8_t bytes[MTM_HEADER_SIZE] = {};
    read_at(input, 0, bytes, sizeof bytes);
    return parse_mtm_header(bytes);
}

void read_sample_records(InputStream& input, uint32_t count, MtmSample* samples) {
    if (count == 0) {
        return;
    }
    // At most 255 records of 37 bytes, in one read.
    uint8_t bytes[255 * MTM_SAMPLE_SIZE] = {};
    read_at(input, MTM_HEADER_SIZE, bytes, size_t{count} * MTM_SAMPLE_SIZE);
    for (uint32_t s = 0; s < count; ++s) {
        samples[s] = parse_mtm_sample(bytes + s * MTM_SAMPLE_SIZE);
    }
}

void load_mtm_header(ConverterState& state) {
    state.mtm_header = read_mtm_header(state.input);
    state.sample_count = state.mtm_header.sample_count;
}

void allocate_sample_tables(ConverterState& state) {
    // Without samples the tables stay unallocated; the loops over sample_count then run zero times
    // and do not touch them.
    if (state.sample_count == 0) {
        return;
    }
    state.mtm_samples = alloc_block<MtmSample>(state.sample_count);
    state.s3m_samples = alloc_block<S3mSample>(state.sample_count);
    state.sample_offsets = alloc_block<uint64_t>(state.sample_count);
}

void load_sample_records(ConverterState& state) {
    read_sample_records(state.input, state.sample_count, state.mtm_samples.get());
}

void compute_sample_offsets(ConverterState& state) {
    // 64 bits, as up to 255 lengths of 32 bits each can add up past 32. From 1000, lengths 300 and
    // 50 give offsets 1000 and 1300.
    uint64_t offset = first_sample_data_offset(state.mtm_header);
    for (uint32_t j = 0; j < state.sample_count; ++j) {
        state.sample_offsets[j] = offset;
        offset += state.mtm_samples[j].length;
    }
}

void load_order_list(ConverterState& state, uint8_t* orders) {
    // The fill must come before the read, which covers mtm_order_count bytes: entries behind
    // those, and orders the input lacks, keep the fill.
    std::memset(orders, ORDER_FILL, s3m_order_count(state.mtm_header));
    read_at(state.input, mtm_order_list_position(state.mtm_header), orders,
            mtm_order_count(state.mtm_header));
}

void load_tracks(ConverterState& state) {
    const uint32_t track_count = state.mtm_header.track_count;
    state.tracks.track_count = track_count;
    // Every cell is written below: the empty track 0 here, the others as they are unpacked.
    state.tracks.cells = alloc_unfilled_block<TrackCell>((track_count + 1) * ROWS_PER_TRACK);
    prefault_pages(state.tracks.cells.get(),
                   size_t{track_count + 1} * ROWS_PER_TRACK * sizeof(TrackCell));
    std::memset(state.tracks.cells.get(), 0, ROWS_PER_TRACK * sizeof(TrackCell));
    // A few tracks at a time, read and unpacked: no block the size of them all is zeroed,
    // filled and thrown away. Bytes the input lacks are zeros, as everywhere.
    constexpr uint32_t TRACKS_PER_READ = 64;
    uint8_t raw[TRACKS_PER_READ * MTM_TRACK_SIZE];
    // A failed seek counts as an ended input: every track then becomes empty.
    bool input_ended = !seek_input(state.input, mtm_track_block_position(state.mtm_header));
    for (uint32_t first = 0; first < track_count; first += TRACKS_PER_READ) {
        const uint32_t count = std::min(TRACKS_PER_READ, track_count - first);
        const size_t wanted = size_t{count} * MTM_TRACK_SIZE;
        const size_t got = input_ended ? 0 : read_input(state.input, raw, wanted);
        // After one short read no other is tried, and the remaining tracks are unpacked from
        // zeros.
        input_ended = got < wanted;
        std::memset(raw + got, 0, wanted - got);
        for (uint32_t t = 0; t < count; ++t) {
            // The + 1 skips the empty track: with 100 tracks the second read brings 36, and its
            // first goes to index 65.
            unpack_track(raw + size_t{t} * MTM_TRACK_SIZE,
                         state.tracks.cells.get() + size_t{first + t + 1} * ROWS_PER_TRACK);
        }
    }
}

void load_pattern_table(ConverterState& state) {
    const uint32_t pattern_count = uint32_t{state.mtm_header.last_pattern} + 1;
    state.patterns.pattern_count = pattern_count;
    state.patterns.track_numbers = alloc_block<uint16_t>(pattern_count * CHANNELS_PER_PATTERN);
    state.packed_pattern_sizes = alloc_block<uint16_t>(pattern_count);

    const size_t byte_count = size_t{pattern_count} * CHANNELS_PER_PATTERN * 2;
    Block<uint8_t> raw = alloc_block<uint8_t>(static_cast<uint32_t>(byte_count));
    read_at(state.input, mtm_pattern_table_position(state.mtm_header), raw.get(), byte_count);
    for (size_t i = 0; i < size_t{pattern_count} * CHANNELS_PER_PATTERN; ++i) {
        // Stored unchecked, since pattern_cell turns a number beyond the store into track 0.
        state.patterns.track_numbers[i] = read_u16le(raw.get() + 2 * i);
    }
}

void print_mtm_summary(const ConverterState& state) {
    const MtmHeader& header = state.mtm_header;
    // The name fills all 20 bytes when it has no terminating zero; the precision stops there.
    console_printf(state.console, "Reading Mtm: \"%.20s\". %u patterns, %d samples, %d orders.\n",
                   reinterpret_cast<const char*>(header.song_name), header.last_pattern + 1U,
                   static_cast<int>(header.sample_count),
                   static_cast<int>(mtm_order_count(header)));
}
