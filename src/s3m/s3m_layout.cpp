/*
 * Runs one byte position forward through headers and tables, then patterns, then sample data,
 * rounding up after each block so that every start can be stored as a paragraph number.
 */
#include "s3m/s3m_layout.h"

#include "s3m/s3m_records.h"
#include "support/paragraph.h"

uint64_t s3m_sample_headers_start(uint32_t order_count, uint32_t sample_count,
                                  uint32_t pattern_count) {
    // Two orders, one sample and one pattern give 96 + 2 + 2 + 2 + 32 = 134, rounded up to 144.
    return paragraph_align(uint64_t{S3M_HEADER_SIZE} + order_count + 2 * uint64_t{sample_count} +
                           2 * uint64_t{pattern_count} + S3M_PAN_TABLE_SIZE);
}

S3mLayout compute_s3m_layout(uint32_t order_count, uint32_t sample_count, const S3mSample* samples,
                             uint32_t pattern_count, const uint16_t* pattern_sizes) {
    S3mLayout layout;
    uint64_t position = s3m_sample_headers_start(order_count, sample_count, pattern_count) +
                        uint64_t{S3M_SAMPLE_SIZE} * sample_count;
    layout.pattern_start.resize(pattern_count);
    for (uint32_t p = 0; p < pattern_count; ++p) {
        layout.pattern_start[p] = position;
        position = paragraph_align(position + pattern_sizes[p]);
    }
    layout.sample_data_start.assign(sample_count, 0);
    for (uint32_t s = 0; s < sample_count; ++s) {
        // An empty sample takes no room. The lengths must already be the shrunk ones, or later
        // samples would start too far on.
        if (samples[s].length == 0) {
            continue;
        }
        layout.sample_data_start[s] = position;
        position = paragraph_align(position + samples[s].length);
    }
    layout.file_size = position;
    return layout;
}
