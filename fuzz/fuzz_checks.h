// What the fuzz targets check with: a check that fails aborts, saying which, and libFuzzer
// keeps the input as a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzz_checks {

inline void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Bytes that a head conversion left out of its own output, and where they go in it.
struct PlacedBytes {
    uint64_t output_position;
    const uint8_t* bytes;
    uint64_t count;
};

// The whole output: the conversion's own bytes with the placed ones, in the output's order,
// put back between them.
inline std::vector<uint8_t> put_back(const std::vector<uint8_t>& rest,
                                     const std::vector<PlacedBytes>& placed) {
    std::vector<uint8_t> output;
    size_t taken = 0;
    for (const PlacedBytes& piece : placed) {
        check(piece.output_position >= output.size(), "pieces in order, apart");
        const size_t before = piece.output_position - output.size();
        check(taken + before <= rest.size(), "pieces inside the output");
        output.insert(output.end(), rest.begin() + taken, rest.begin() + taken + before);
        taken += before;
        output.insert(output.end(), piece.bytes, piece.bytes + piece.count);
    }
    output.insert(output.end(), rest.begin() + taken, rest.end());
    return output;
}

}  // namespace fuzz_checks
