#include "s3m/s3m_writer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "converter_state.h"
#include "mtm/mtm_loader.h"
#include "s3m/downsample.h"
#include "s3m/pattern_packer.h"
#include "s3m/s3m_layout.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/paragraph.h"
#include "support/platform.h"

namespace {

// Sample data streams through a buffer of this size, so memory stays flat however long the
// samples are.
constexpr uint32_t SAMPLE_CHUNK_SIZE = 256 * 1024;

// Up to this length a sample of a file is copied through the process rather than by the
// kernel: a copy_file_range call of 9000 bytes took about 11 microseconds more than reading and
// writing them, 16 calls and 16 fill writes of a typical song's 130.
constexpr uint64_t SMALL_FILE_SAMPLE = 64 * 1024;

// Past this the patterns' block is given its pages at once.
constexpr uint64_t LARGE_PACKED_BLOCK = 256 * 1024;

void refuse_unaddressable_layout(const S3mLayout& layout) {
    for (size_t p = 0; p < layout.pattern_start.size(); ++p) {
        if (layout.pattern_start[p] >= PATTERN_ADDRESS_LIMIT) {
            fail("Pattern %zu would begin at byte %" PRIu64
                 ", past the first 1 MiB that S3M can address; not converted.\n",
                 p, layout.pattern_start[p]);
        }
    }
    for (size_t s = 0; s < layout.sample_data_start.size(); ++s) {
        if (layout.sample_data_start[s] >= SAMPLE_DATA_ADDRESS_LIMIT) {
            fail("Sample %zu data would begin at byte %" PRIu64
                 ", past the first 256 MiB that S3M can address; not converted.\n",
                 s + 1, layout.sample_data_start[s]);
        }
    }
}

void write_sample_headers(ConverterState& state) {
    for (uint32_t s = 0; s < state.sample_count; ++s) {
        uint8_t bytes[S3M_SAMPLE_SIZE];
        serialize_s3m_sample(state.s3m_samples[s], bytes);
        write_bytes(state.output, bytes, sizeof bytes);
    }
}

// Reads the next chunk of a sample; bytes the input lacks stay zero.
size_t read_sample_chunk(InputStream& input, uint8_t* chunk, uint64_t remaining,
                         bool& input_ended) {
    const size_t wanted =
        remaining < SAMPLE_CHUNK_SIZE ? static_cast<size_t>(remaining) : size_t{SAMPLE_CHUNK_SIZE};
    size_t got = 0;
    if (!input_ended) {
        got = read_input(input, chunk, wanted);
        input_ended = got < wanted;
    }
    // One call, not a byte loop: past the end of a short file this zero-fills gigabytes.
    std::memset(chunk + got, 0, wanted - got);
    return wanted;
}

void copy_sample_data(ConverterState& state, uint32_t s) {
    const uint64_t mtm_length = state.mtm_samples[s].length;
    const bool shrink = is_shrunk(mtm_length, state.resample_large);
    const uint64_t offset = state.sample_offsets[s];
    const HeldRange* picked = shrink ? held_shrunk_range(state.input, offset) : nullptr;
    if (picked != nullptr) {
        if (picked->data != nullptr) {
            write_bytes(state.output, picked->data, RESAMPLE_LIMIT);
        } else {
            leave_picked_bytes(state.output, offset, RESAMPLE_LIMIT);
        }
        pad_to_paragraph(state.output);
        return;
    }

    // A plain copy goes straight from the input where the platform allows it: gathered into
    // the output's writes or copied inside the kernel from a file, from the block of an input
    // in memory. What is left (bytes past a short input, or everything when it cannot) goes
    // through the chunk. So does a short sample of a file written as it comes: the kernel's
    // copy costs more for its call than for its bytes, and the samples of a typical song then
    // share a few writes of the output's buffer.
    const bool through_chunk = shrink || (state.input.file != nullptr && !state.output.gather &&
                                          mtm_length <= SMALL_FILE_SAMPLE);
    uint64_t done =
        through_chunk ? 0 : copy_input_to_output(state.input, offset, state.output, mtm_length);
    if (done < mtm_length) {
        const uint64_t left = mtm_length - done;
        // No bigger than the rest of the sample: a short sample need not zero a whole chunk.
        Block<uint8_t> chunk = alloc_block<uint8_t>(
            left < SAMPLE_CHUNK_SIZE ? static_cast<uint32_t>(left) : SAMPLE_CHUNK_SIZE);
        Block<uint8_t> shrunk;
        SampleShrinker shrinker{mtm_length, 0};
        if (shrink) {
            shrunk = alloc_block<uint8_t>(RESAMPLE_LIMIT);
        }

        // Past a failed seek nothing is read: the sample is all zero bytes, like a short file.
        bool input_ended = !seek_input(state.input, offset + done);
        while (done < mtm_length && !(shrink && shrink_complete(shrinker))) {
            const size_t size =
                read_sample_chunk(state.input, chunk.get(), mtm_length - done, input_ended);
            if (shrink) {
                shrink_chunk(shrinker, chunk.get(), done, size, shrunk.get());
                if (input_ended) {
                    // A file declaring gigabytes it lacks costs time by its size, not by
                    // what it declares.
                    shrink_remaining_as_zeros(shrinker, shrunk.get());
                }
            } else {
                write_bytes(state.output, chunk.get(), size);
            }
            done += size;
        }
        if (shrink) {
            write_bytes(state.output, shrunk.get(), RESAMPLE_LIMIT);
        }
    }
    pad_to_paragraph(state.output);
}

}  // namespace

void convert_mtm(ConverterState& state) {
    load_mtm_header(state);
    state.s3m_header = build_s3m_header(state.mtm_header);
    print_mtm_summary(state);
    set_channel_settings(state.s3m_header, state.mtm_header);
    uint8_t header_bytes[S3M_HEADER_SIZE];
    serialize_s3m_header(state.s3m_header, header_bytes);
    write_bytes(state.output, header_bytes, sizeof header_bytes);

    allocate_sample_tables(state);
    load_sample_records(state);
    for (uint32_t s = 0; s < state.sample_count; ++s) {
        if (is_shrunk(state.mtm_samples[s].length, state.resample_large)) {
            state.shrunk_samples.push_back(s + 1);
            note_change(state.changes, RETRAK_CHANGE_SHRUNK_SAMPLE, 1, s + 1);
        }
        if (state.mtm_samples[s].length == 0 && s + 1 < 64) {
            state.empty_instruments |= uint64_t{1} << (s + 1);
        }
        state.s3m_samples[s] = build_s3m_sample(state.mtm_samples[s], state.resample_large);
    }
    compute_sample_offsets(state);

    const uint32_t order_count = s3m_order_count(state.mtm_header);
    {
        Block<uint8_t> orders = alloc_block<uint8_t>(order_count);
        load_order_list(state, orders.get());
        write_bytes(state.output, orders.get(), order_count);
    }

    const uint32_t pattern_count = uint32_t{state.mtm_header.last_pattern} + 1;
    const uint64_t sample_headers_start =
        s3m_sample_headers_start(order_count, state.sample_count, pattern_count);
    for (uint32_t s = 0; s < state.sample_count; ++s) {
        write_word(static_cast<uint32_t>((sample_headers_start + uint64_t{S3M_SAMPLE_SIZE} * s) /
                                         PARAGRAPH_SIZE),
                   state.output);
    }

    load_tracks(state);
    load_pattern_table(state);
    // The patterns are packed once and kept as they will stand in the file, each followed by
    // its fill, and written in one go: packing them again would take as long as the first
    // pass. Each is packed in place, into a block that holds the longest they could be for
    // the channels they use: only the bytes they fill are touched, none is copied as the
    // block grows, and a typical song's block is one the allocator keeps rather than maps.
    uint32_t packed_capacity = 8;  // the packer's eight-byte stores past the last entry
    for (uint32_t p = 0; p < pattern_count; ++p) {
        packed_capacity += static_cast<uint32_t>(paragraph_align(packed_pattern_bound(state, p)));
    }
    // At most 256 patterns of 10322 bytes: well within the allocator's 32-bit counts.
    const Block<uint8_t> packed = alloc_unfilled_block<uint8_t>(packed_capacity);
    // A block this long belongs to full patterns, which fill nearly all of it.
    if (packed_capacity >= LARGE_PACKED_BLOCK) {
        prefault_pages(packed.get(), packed_capacity);
    }
    size_t packed_size = 0;
    for (uint32_t p = 0; p < pattern_count; ++p) {
        const uint16_t size =
            pack_pattern_into(state, p, packed.get() + packed_size, &state.changes);
        state.packed_pattern_sizes[p] = size;
        const size_t end = packed_size + size;
        packed_size = static_cast<size_t>(paragraph_align(end));
        std::memset(packed.get() + end, PARAGRAPH_FILL, packed_size - end);
    }
    const S3mLayout layout =
        compute_s3m_layout(order_count, state.sample_count, state.s3m_samples.get(), pattern_count,
                           state.packed_pattern_sizes.get());
    refuse_unaddressable_layout(layout);

    for (uint32_t p = 0; p < pattern_count; ++p) {
        write_word(static_cast<uint32_t>(layout.pattern_start[p] / PARAGRAPH_SIZE), state.output);
    }
    uint8_t pan_table[S3M_PAN_TABLE_SIZE];
    build_pan_table(state.mtm_header, pan_table);
    write_bytes(state.output, pan_table, sizeof pan_table);
    pad_to_paragraph(state.output);

    for (uint32_t s = 0; s < state.sample_count; ++s) {
        state.s3m_samples[s].memseg =
            static_cast<uint32_t>(layout.sample_data_start[s] / PARAGRAPH_SIZE);
    }
    write_sample_headers(state);

    console_printf(state.console, "Writing/converting patterns...");
    // Pattern 0 begins on a paragraph, so the fill kept with each pattern is its fill in the file.
    write_bytes(state.output, packed.get(), packed_size);
    if (state.sample_count != 0) {
        console_printf(state.console, "Done.\nWriting samples..");
    }
    for (uint32_t s = 0; s < state.sample_count; ++s) {
        if (state.s3m_samples[s].length != 0) {
            copy_sample_data(state, s);
        }
    }
    console_printf(state.console, "Done.\n");
    state.mtm_samples.reset();
}
