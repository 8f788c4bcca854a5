#include "driver/driver.h"

#include <cinttypes>
#include <cstdio>

#include "driver/output_name.h"
#include "retrak.hpp"
#include "s3m/downsample.h"
#include "support/platform.h"

namespace {

void print_banner() {
    std::printf(" Re-Trak v1 - A Lumtra release coded by Quibb.  %" PRIu64 "K free.\n",
                query_free_memory() / 1024);
}

void print_usage() {
    std::printf(
        "  ReTrak [FileName] [Options...]\n\tOptions:\n\t-r: Resample samples to big for ST3 et. "
        "al. down to 65k\n");
}

bool is_resample_switch(const char* word) {
    return (word[0] == '-' || word[0] == '/') && (word[1] == 'r' || word[1] == 'R');
}

bool read_switches(int argc, char** argv) {
    bool resample_large = false;
    for (int i = 2; i < argc; ++i) {
        if (is_resample_switch(argv[i])) {
            resample_large = true;
            std::printf("Resampling large samples down to %lu\n",
                        static_cast<unsigned long>(RESAMPLE_LIMIT));
        } else {
            std::printf("Invalid option: %s\n", argv[i]);
        }
    }
    return resample_large;
}

}  // namespace

int run_driver(int argc, char** argv) {
    clear_screen();
    print_banner();
    if (argc < 2) {
        print_usage();
        return 1;
    }
    retrak::Options options;
    options.shrink_long_samples = read_switches(argc, argv);
    options.console = retrak::stdout_sink();

    retrak::remove_partial_outputs_on_interrupt();
    const std::string input_name = argv[1];
    const retrak::Result result =
        retrak::convert_file(input_name, retrak::output_name_for(input_name), options);
    // Standard output keeps its lines; the warning goes where warnings go.
    if (result.status == 0 && result.missing_input_bytes != 0) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "retrak: warning: %s is cut short: %" PRIu64
                     " bytes missing, converted as zeros\n",
                     input_name.c_str(), result.missing_input_bytes);
    }
    return result.status;
}
