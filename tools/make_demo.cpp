// Writes the bundled demo song: retrak_make_demo OUT.mtm
#include <cstdio>

#include "demo_song.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.mtm\n", argv[0]);
        return 2;
    }
    return write_mtm_file(argv[1], make_demo_song()) ? 0 : 1;
}
