// The peer a user already has: loads an MTM song with libxmp and does nothing else.
//   retrak_xmp_load FILE   (exit status 0 when the song loaded)
#include <xmp.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    xmp_context context = xmp_create_context();
    const int result = xmp_load_module(context, argv[1]);
    if (result == 0) {
        xmp_release_module(context);
    } else {
        std::fprintf(stderr, "%s: libxmp could not load it (%d)\n", argv[1], result);
    }
    xmp_free_context(context);
    return result == 0 ? 0 : 1;
}
