// Shrinking samples longer than RESAMPLE_LIMIT to exactly that length, for players that cannot
// take longer ones. Every position and rate of such a sample scales by RESAMPLE_LIMIT / L.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConverterState;
struct S3mSample;

constexpr uint32_t RESAMPLE_LIMIT = 64000;

// Whether a sample of mtm_length bytes is shrunk in a conversion with -r set or not.
inline bool is_shrunk(uint64_t mtm_length, bool resample_large) {
    return resample_large && mtm_length > RESAMPLE_LIMIT;
}

// Length 64000, c2_speed (already set from the finetune) and loop points scaled to match; the
// loop flag is decided afterwards.
void shrink_sample_header(S3mSample& sample, uint32_t mtm_length);

// The sample-offset parameter for sample_index, scaled when that sample was shrunk. An index
// that names no sample leaves the parameter unchanged.
uint8_t rescale_offset(const ConverterState& state, uint8_t parameter, uint32_t sample_index);

// Output byte i is input byte floor(i * L / 64000): picked, never averaged. The picks run
// forward, so the input can stream through in chunks.
struct SampleShrinker {
    uint64_t mtm_length = 0;
    uint32_t next_output = 0;
};

// Stores into output[0..64000) every picked byte of a sample of mtm_length bytes that lies in
// bytes, which hold the sample's bytes from position begin on. Ranges may come in any order
// and split anywhere: the page picks from several streams of one file at once.
void shrink_range(uint64_t mtm_length, const uint8_t* bytes, uint64_t begin, size_t size,
                  uint8_t* output);

// Stores into output[0..64000) every picked byte that lies in the chunk beginning at input
// position chunk_begin. Chunks must arrive in order.
void shrink_chunk(SampleShrinker& shrinker, const uint8_t* chunk, uint64_t chunk_begin,
                  size_t chunk_size, uint8_t* output);

// Stores zero for every pick still to come: what the rest of a sample whose input has ended
// reads as, without walking the bytes it declares.
void shrink_remaining_as_zeros(SampleShrinker& shrinker, uint8_t* output);

inline bool shrink_complete(const SampleShrinker& shrinker) {
    return shrinker.next_output >= RESAMPLE_LIMIT;
}

// In place: the first 64000 bytes of a buffer holding all L bytes become the shrunk sample.
void shrink_sample(uint8_t* buffer, uint32_t mtm_length);
