// Writes the benchmark's songs: retrak_bench_songs DIR [FOLDER_SONGS]
//   DIR/typical.mtm, DIR/big.mtm, DIR/long.mtm (one 64 MiB sample), DIR/declared.mtm (255
//   samples declaring almost 4 GiB each, in about 10 KB) and
//   DIR/folder/set_NN/song_NNN.mtm (FOLDER_SONGS of them, 200 by default, twenty to a
//   subfolder so that the folder recipe has a tree to walk).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_songs.h"

namespace {

constexpr uint32_t MIB = 1024 * 1024;
constexpr uint32_t SONGS_PER_SET = 20;

std::string numbered(const char* stem, uint32_t n, int width) {
    std::string digits = std::to_string(n);
    digits.insert(0, static_cast<size_t>(width) - std::min<size_t>(digits.size(), width), '0');
    return stem + digits;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DIR [FOLDER_SONGS]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const uint32_t folder_songs = argc == 3 ? static_cast<uint32_t>(std::atoi(argv[2])) : 200;
    std::filesystem::create_directories(dir);
    if (!write_mtm_file(dir / "typical.mtm", make_typical_song(1)) ||
        !write_mtm_file(dir / "big.mtm", make_big_song(MIB)) ||
        !write_mtm_file(dir / "long.mtm", make_long_sample_song(64 * MIB)) ||
        !write_mtm_file(dir / "declared.mtm", make_declared_song())) {
        return 1;
    }
    for (uint32_t n = 0; n < folder_songs; ++n) {
        const std::filesystem::path set = dir / "folder" / numbered("set_", n / SONGS_PER_SET, 2);
        std::filesystem::create_directories(set);
        if (!write_mtm_file(set / (numbered("song_", n, 3) + ".mtm"), make_typical_song(100 + n))) {
            return 1;
        }
    }
    return 0;
}
