#include "driver/driver.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "converter_state.h"
#include "driver/format_detection.h"
#include "driver/output_name.h"
#include "s3m/downsample.h"
#include "s3m/s3m_writer.h"
#include "support/platform.h"
#include "support/process_end.h"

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

void read_switches(int argc, char** argv, ConverterState& state) {
    for (int i = 2; i < argc; ++i) {
        if (is_resample_switch(argv[i])) {
            state.resample_large = true;
            std::printf("Resampling large samples down to %lu\n",
                        static_cast<unsigned long>(RESAMPLE_LIMIT));
        } else {
            std::printf("Invalid option: %s\n", argv[i]);
        }
    }
}

void refuse_long_name(const char* name) {
    if (std::strlen(name) > MAX_FILE_NAME_LENGTH) {
        std::printf("File name too long (at most %zu characters): %s\n", MAX_FILE_NAME_LENGTH,
                    name);
        end_process(1);
    }
}

FILE* open_input(const char* name) {
    FILE* input = std::fopen(name, "rb");
    if (input != nullptr && !is_regular_file(input)) {
        std::fclose(input);
        input = nullptr;
    }
    if (input == nullptr) {
        std::printf("Error opening %s\n", name);
        end_process(1);
    }
    return input;
}

// Creating the output would empty the input itself: "song.s3m" typed as the input, the same
// name in other letter case on a case-blind file system, or a link to it.
void refuse_output_over_input(const char* input_name, const std::string& output_name) {
    if (output_name == input_name || same_file(input_name, output_name.c_str())) {
        std::printf("Not converting %s: the output %s would overwrite the input.\n", input_name,
                    output_name.c_str());
        end_process(1);
    }
}

FILE* create_output(const std::string& name) {
    FILE* output = std::fopen(name.c_str(), "wb");
    if (output == nullptr) {
        std::printf("Error opening %s\n", name.c_str());
        end_process(1);
    }
    return output;
}

// A full disk or failing device shows only here; the run must not claim success then.
void finish_output(ConverterState& state, const std::string& name) {
    const bool write_failed = std::ferror(state.output.file) != 0;
    const bool flush_failed = std::fflush(state.output.file) != 0;
    const bool close_failed = std::fclose(state.output.file) != 0;
    state.output.file = nullptr;
    if (write_failed || flush_failed || close_failed) {
        std::printf("Error writing %s: the output is incomplete.\n", name.c_str());
        end_process(1);
    }
}

}  // namespace

int run_driver(int argc, char** argv, ConverterState& state) {
    clear_screen();
    print_banner();
    if (argc < 2) {
        print_usage();
        end_process(1);
    }
    read_switches(argc, argv, state);

    const char* input_name = argv[1];
    refuse_long_name(input_name);
    state.input = open_input(input_name);

    const std::string output_name = derive_output_name(input_name);
    refuse_long_name(output_name.c_str());
    refuse_output_over_input(input_name, output_name);
    state.output.file = create_output(output_name);

    const FormatId format = detect_format(state.input);
    if (format == FORMAT_NONE) {
        std::printf("%s is not of a known format\n", input_name);
        std::fclose(state.input);
        state.input = nullptr;
        end_process(1);
    }
    std::printf("Reading from '%s', writing to '%s'\n", input_name, output_name.c_str());
    switch (format) {
        case FORMAT_MTM:
            convert_mtm(state);
            break;
        default:
            std::printf("Eeek, not good.\n");
            end_process(1);
    }

    const uint64_t output_size = state.output.position;
    finish_output(state, output_name);
    std::printf("Wrote '%s', %" PRIu64 " bytes.\n", output_name.c_str(), output_size);
    std::fclose(state.input);
    state.input = nullptr;
    return 0;
}
