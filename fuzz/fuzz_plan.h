// Which runs a fuzz input gets: shared by the fuzz targets, so that both skip the same
// inputs for the same reason.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mtm/mtm_records.h"
#include "s3m/downsample.h"
#include "s3m/s3m_layout.h"

namespace fuzz_plan {

// Inputs are bounded by what they declare, not only by their size: a 100-byte file may ask for
// 4 GiB of output, or for 65535 tracks (29 MB allocated, zeroed and unpacked twice), which is
// what the converter should do, but not at fuzzing speed. The fault table converts both
// extremes end to end instead. A conversion is skipped when the sample data it would write
// passes MAX_WRITTEN_SAMPLE_BYTES (with -r a long sample counts as its 64000 bytes), unless
// its layout is refused before any sample data is written: then it costs nothing and reaches
// the refusal. An input declaring more than MAX_DECLARED_TRACKS tracks is skipped whole; a
// file of fuzzing size holds fewer than a hundred, the rest read as zero bytes.
constexpr uint64_t MAX_WRITTEN_SAMPLE_BYTES = uint64_t{4} << 20;
constexpr uint32_t MAX_DECLARED_TRACKS = 1024;

struct Plan {
    bool plain = false;
    bool shrunk = false;
};

// Decides from the header and sample records alone, as the loader reads them (bytes past the
// end of the input are zero). Left out of the coverage map: a skipped input must not look like
// new behaviour, because this clang's libFuzzer adds it to the corpus whatever the target
// returns.
#define RETRAK_NOT_COVERED __attribute__((no_sanitize("coverage")))

inline RETRAK_NOT_COVERED uint64_t input_byte(const uint8_t* data, size_t size, uint64_t offset) {
    return offset < size ? data[offset] : 0;
}

inline RETRAK_NOT_COVERED Plan plan_runs(const uint8_t* data, size_t size) {
    const auto byte_at = [data, size](uint64_t offset)
                             RETRAK_NOT_COVERED { return input_byte(data, size, offset); };
    if ((byte_at(24) | (byte_at(25) << 8)) > MAX_DECLARED_TRACKS) {
        return {};
    }
    const uint64_t sample_count = byte_at(30);
    Plan plan;
    for (const bool shrink : {false, true}) {
        uint64_t total = 0;
        uint64_t before_last_nonempty = 0;
        for (uint64_t s = 0; s < sample_count; ++s) {
            const uint64_t field = MTM_HEADER_SIZE + MTM_SAMPLE_SIZE * s + 22;
            uint64_t length = byte_at(field) | (byte_at(field + 1) << 8) |
                              (byte_at(field + 2) << 16) | (byte_at(field + 3) << 24);
            if (shrink && length > RESAMPLE_LIMIT) {
                length = RESAMPLE_LIMIT;
            }
            if (length != 0) {
                before_last_nonempty = total;
                total += length;
            }
        }
        const bool refused = before_last_nonempty >= SAMPLE_DATA_ADDRESS_LIMIT;
        (shrink ? plan.shrunk : plan.plain) = refused || total <= MAX_WRITTEN_SAMPLE_BYTES;
    }
    return plan;
}

}  // namespace fuzz_plan
