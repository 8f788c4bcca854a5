// The loudness curves of songs as the judge renders them in native libopenmpt (8000 Hz mono,
// nearest-neighbour, the RMS of each 50 ms window, a new stretch at each change of order), for
// the browser test to hold the page's player against:
//   retrak_openmpt_curves FILE...   one JSON line per file: {"seconds":S,"stretches":[...]}
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "judge.h"

namespace {

bool print_curves(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const Rendering rendering = render_in_openmpt(bytes);
    if (!rendering.refusal.empty()) {
        std::fprintf(stderr, "retrak_openmpt_curves: %s: %s\n", path, rendering.refusal.c_str());
        return false;
    }
    std::printf("{\"seconds\":%.4f,\"stretches\":[", rendering.seconds);
    for (size_t k = 0; k < rendering.stretches.size(); ++k) {
        const OrderStretch& stretch = rendering.stretches[k];
        std::printf("%s{\"order\":%d,\"rms\":[", k == 0 ? "" : ",", stretch.order);
        for (size_t i = 0; i < stretch.rms.size(); ++i) {
            std::printf("%s%.6g", i == 0 ? "" : ",", stretch.rms[i]);
        }
        std::printf("]}");
    }
    std::printf("]}\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool all = true;
    for (int i = 1; i < argc; ++i) {
        all = print_curves(argv[i]) && all;
    }
    return all ? 0 : 1;
}
