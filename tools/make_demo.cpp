// Writes the bundled demo song: retrak_make_demo OUT.mtm
#include <cstdio>

#include "demo_song.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.mtm\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> bytes = mtm_bytes(make_demo_song());
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
