// The loudness curves of songs as native libopenmpt renders them, for the browser test to hold
// the page's curves against: the way the suite's sound judge renders (8000 Hz mono, nearest-
// neighbour resampling, the RMS of each 50 ms window, a new stretch at each change of order).
//   openmpt_curves FILE...   prints one JSON line per file: {"seconds":S,"stretches":[...]}
#include <libopenmpt/libopenmpt.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int RATE = 8000;
constexpr int WINDOW = 400;
constexpr long LONGEST = 1200L * RATE;

struct Stretch {
    int order;
    std::vector<double> rms;
};

bool print_curves(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    openmpt_module* player =
        openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (player == nullptr) {
        std::fprintf(stderr, "openmpt_curves: libopenmpt refuses %s\n", path);
        return false;
    }
    openmpt_module_set_render_param(player, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    std::vector<Stretch> stretches;
    double sum = 0;
    int in_window = 0;
    long total = 0;
    // A last window shorter than half a window is dropped.
    const auto close_window = [&] {
        if (in_window * 2 >= WINDOW && !stretches.empty()) {
            stretches.back().rms.push_back(std::sqrt(sum / in_window));
        }
        sum = 0;
        in_window = 0;
    };
    // Small reads, so that each lands in the order it was played in.
    int16_t buffer[WINDOW / 10];
    while (total < LONGEST) {
        const size_t count = openmpt_module_read_mono(player, RATE, std::size(buffer), buffer);
        if (count == 0) {
            break;
        }
        const int order = openmpt_module_get_current_order(player);
        if (stretches.empty() || stretches.back().order != order) {
            close_window();
            stretches.push_back(Stretch{order, {}});
        }
        for (size_t i = 0; i < count; ++i) {
            const double value = buffer[i] / 32768.0;
            sum += value * value;
            if (++in_window == WINDOW) {
                close_window();
            }
        }
        total += static_cast<long>(count);
    }
    close_window();
    openmpt_module_destroy(player);
    std::printf("{\"seconds\":%.4f,\"stretches\":[", static_cast<double>(total) / RATE);
    for (size_t k = 0; k < stretches.size(); ++k) {
        std::printf("%s{\"order\":%d,\"rms\":[", k == 0 ? "" : ",", stretches[k].order);
        for (size_t i = 0; i < stretches[k].rms.size(); ++i) {
            std::printf("%s%.6g", i == 0 ? "" : ",", stretches[k].rms[i]);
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
