// Where every block of the S3M file begins, known before any of them is written.
#pragma once

#include <cstdint>
#include <vector>

struct S3mSample;

// A parapointer is a 16-bit paragraph number, memseg a 24-bit one.
constexpr uint64_t PATTERN_ADDRESS_LIMIT = uint64_t{1} << 20;
constexpr uint64_t SAMPLE_DATA_ADDRESS_LIMIT = uint64_t{1} << 28;

// The first sample header, right behind the header, the orders, both parapointer tables and
// the pan table, on the next paragraph. It does not depend on the patterns, so the sample
// parapointers can be written before any pattern is packed.
uint64_t s3m_sample_headers_start(uint32_t order_count, uint32_t sample_count,
                                  uint32_t pattern_count);

struct S3mLayout {
    std::vector<uint64_t> pattern_start;
    std::vector<uint64_t> sample_data_start;  // 0 for a sample without data
    uint64_t file_size = 0;
};

// 64-bit throughout, so nothing wraps however long the samples are.
S3mLayout compute_s3m_layout(uint32_t order_count, uint32_t sample_count, const S3mSample* samples,
                             uint32_t pattern_count, const uint16_t* pattern_sizes);
