// The one record that every stage of a conversion shares, one per conversion. All zero at
// start.
#pragma once

#include <cstdint>
#include <vector>

#include "mtm/mtm_records.h"
#include "retrak.hpp"
#include "s3m/conversion_changes.h"
#include "s3m/s3m_records.h"
#include "support/alloc.h"
#include "support/streams.h"

struct ConverterState {
    InputStream input;
    OutputStream output;
    bool resample_large = false;
    retrak::ConsoleSink console;  // where the conversion's lines go; nowhere by default

    S3mHeader s3m_header{};
    MtmHeader mtm_header{};
    uint32_t sample_count = 0;
    Block<MtmSample> mtm_samples;
    Block<S3mSample> s3m_samples;
    Block<uint64_t> sample_offsets;  // input position of each sample's data
    TrackStore tracks;
    PatternTable patterns;
    Block<uint16_t> packed_pattern_sizes;
    std::vector<uint32_t> shrunk_samples;  // numbers, from 1, of the samples shrunk by -r
    // Bit i set for each instrument number i (1 to 63) whose sample record has length 0, clear
    // for the others and for numbers past the records: a note on it is written as a note cut.
    uint64_t empty_instruments = 0;
    ConversionChanges changes;
};
