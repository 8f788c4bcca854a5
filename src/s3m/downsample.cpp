/*
 * Shrinks long samples by picking input bytes, and scales header fields and offset parameters to
 * match. first_pick_from maps an input position to an output index, which lets shrink_range fill
 * just the output that its bytes decide. shrink_chunk also records how far the output has come, so
 * that shrink_remaining_as_zeros can complete a sample whose input ended early.
 */
#include "s3m/downsample.h"

#include <algorithm>
#include <cstring>

#include "converter_state.h"
#include "support/alloc.h"

void shrink_sample_header(S3mSample& sample, uint32_t mtm_length) {
    sample.length = RESAMPLE_LIMIT;
    sample.c2_speed =
        static_cast<uint32_t>(uint64_t{sample.c2_speed} * RESAMPLE_LIMIT / mtm_length);
    // Multiplied in 64 bits before dividing: position 100000 times 64000 no longer fits 32.
    sample.loop_begin =
        static_cast<uint32_t>(uint64_t{sample.loop_begin} * RESAMPLE_LIMIT / mtm_length);
    sample.loop_end =
        static_cast<uint32_t>(uint64_t{sample.loop_end} * RESAMPLE_LIMIT / mtm_length);
}

uint8_t rescale_offset(const ConverterState& state, uint8_t parameter, uint32_t sample_index) {
    if (sample_index >= state.sample_count) {
        return parameter;
    }
    const uint32_t mtm_length = state.mtm_samples[sample_index].length;
    if (mtm_length <= RESAMPLE_LIMIT) {
        return parameter;
    }
    const uint32_t s3m_length = state.s3m_samples[sample_index].length;
    // Both lengths count in units of 256 bytes, like the parameter. For 128000 bytes, parameter
    // 100 becomes 250 * 100 / 500 = 50.
    return static_cast<uint8_t>(uint64_t{s3m_length >> 8} * parameter / (mtm_length >> 8));
}

namespace {

// The first output byte whose pick lies at or past input position: ceil(position * 64000 / L).
uint64_t first_pick_from(uint64_t position, uint64_t mtm_length) {
    return (position * RESAMPLE_LIMIT + mtm_length - 1) / mtm_length;
}

}  // namespace

void shrink_range(uint64_t mtm_length, const uint8_t* bytes, uint64_t begin, size_t size,
                  uint8_t* output) {
    // The end is rounded just as the next range's begin, so adjoining ranges neither overlap nor
    // leave a gap.
    const uint64_t stop =
        std::min<uint64_t>(RESAMPLE_LIMIT, first_pick_from(begin + size, mtm_length));
    for (uint64_t i = first_pick_from(begin, mtm_length); i < stop; ++i) {
        output[i] = bytes[i * mtm_length / RESAMPLE_LIMIT - begin];
    }
}

void shrink_chunk(SampleShrinker& shrinker, const uint8_t* chunk, uint64_t chunk_begin,
                  size_t chunk_size, uint8_t* output) {
    shrink_range(shrinker.mtm_length, chunk, chunk_begin, chunk_size, output);
    const uint64_t next = first_pick_from(chunk_begin + chunk_size, shrinker.mtm_length);
    shrinker.next_output = static_cast<uint32_t>(std::min<uint64_t>(RESAMPLE_LIMIT, next));
}

void shrink_remaining_as_zeros(SampleShrinker& shrinker, uint8_t* output) {
    if (shrinker.next_output < RESAMPLE_LIMIT) {
        std::memset(output + shrinker.next_output, 0, RESAMPLE_LIMIT - shrinker.next_output);
        shrinker.next_output = RESAMPLE_LIMIT;
    }
}

// The buffer needs at least 64000 bytes whatever mtm_length is, since that many are copied back.
void shrink_sample(uint8_t* buffer, uint32_t mtm_length) {
    Block<uint8_t> scratch = alloc_block<uint8_t>(RESAMPLE_LIMIT);
    SampleShrinker shrinker{mtm_length, 0};
    shrink_chunk(shrinker, buffer, 0, mtm_length, scratch.get());
    std::memcpy(buffer, scratch.get(), RESAMPLE_LIMIT);
}
