#include "driver/driver.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/output_name.h"
#include "retrak.hpp"
#include "s3m/downsample.h"
#include "support/platform.h"

namespace {

// retrak's own text on standard output. Into a file or a pipe it waits here and leaves in one
// write when the run ends, or from the interrupt's cleanup when an interrupt ends it first, so
// that the lines printed so far are kept either way; on a terminal it goes out as it comes.
struct WaitingText {
    char bytes[8192];
    volatile size_t length = 0;
    bool deferred = false;
};
WaitingText waiting;

void write_waiting_text() {
    const size_t length = waiting.length;
    waiting.length = 0;
    write_standard_output(waiting.bytes, length);
}

void say_bytes(const char* text, size_t length) {
    if (!waiting.deferred) {
        std::fwrite(text, 1, length, stdout);
        return;
    }
    if (waiting.length + length > sizeof waiting.bytes) {
        write_waiting_text();
    }
    if (length > sizeof waiting.bytes) {
        write_standard_output(text, length);
        return;
    }
    std::memcpy(waiting.bytes + waiting.length, text, length);
    // Counted only once copied: an interrupt in between writes what was there before.
    waiting.length = waiting.length + length;
}

void say_console(void* /*context*/, const char* text, size_t length) {
    say_bytes(text, length);
}

[[gnu::format(printf, 1, 2)]] void say(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length > 0) {
        say_bytes(text, std::min(static_cast<size_t>(length), sizeof text - 1));
    }
}

void print_banner() {
    say(" Re-Trak v1 - A Lumtra release coded by Quibb.  %" PRIu64 "K free.\n",
        query_free_memory() / 1024);
}

void print_usage() {
    say("  ReTrak [FileName] [Options...]\n\tOptions:\n\t-r: Resample samples to big for ST3 et. "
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
            say("Resampling large samples down to %lu\n",
                static_cast<unsigned long>(RESAMPLE_LIMIT));
        } else {
            say("Invalid option: %s\n", argv[i]);
        }
    }
    return resample_large;
}

// What the S3M says otherwise than the MTM, a line a kind, on standard error like the warning
// (which already tells of a song cut short).
void print_changes(const std::string& input_name, const retrak::Result& result) {
    if (result.status != 0 || result.changes.empty()) {
        return;
    }
    write_waiting_text();
    std::fflush(stdout);
    for (const retrak::Change& change : result.changes) {
        if (change.kind != RETRAK_CHANGE_CUT_SHORT) {
            std::fprintf(stderr, "retrak: note: %s: %s\n", input_name.c_str(),
                         retrak::describe(change).c_str());
        }
    }
}

int convert_from_command_line(int argc, char** argv) {
    clear_screen();
    print_banner();
    if (argc < 2) {
        print_usage();
        return 1;
    }
    retrak::Options options;
    options.shrink_long_samples = read_switches(argc, argv);
    options.console = retrak::ConsoleSink{say_console, nullptr};

    retrak::remove_partial_outputs_on_interrupt(write_waiting_text);
    const std::string input_name = argv[1];
    const retrak::Result result =
        retrak::convert_file(input_name, retrak::output_name_for(input_name), options);
    // Standard output keeps its lines; the warning goes where warnings go.
    if (result.status == 0 && result.missing_input_bytes != 0) {
        write_waiting_text();
        std::fflush(stdout);
        std::fprintf(stderr,
                     "retrak: warning: %s is cut short: %" PRIu64
                     " bytes missing, converted as zeros\n",
                     input_name.c_str(), result.missing_input_bytes);
    }
    print_changes(input_name, result);
    return result.status;
}

}  // namespace

int run_driver(int argc, char** argv) {
    waiting.deferred = may_defer_standard_output() && !standard_output_is_terminal();
    const int status = convert_from_command_line(argc, argv);
    write_waiting_text();
    return status;
}
