// ReTrak's core: convert one MTM song into an S3M song, from a file or a memory buffer, to a
// file or a memory buffer. Every program of the project (retrak, retrak-batch, the fuzzer, the
// web page) converts through these calls, so they all write the same bytes.
//
// A conversion never ends the calling program: whatever goes wrong with one song (a name that
// cannot be opened, an input that is no MTM, a song S3M cannot address, memory or disk running
// out) comes back as a Result whose `reason` is the line retrak prints for it. Conversions share
// no state, so several may run at once on different threads.
//
//     #include <retrak.h>
//
//     retrak::Options options;
//     options.shrink_long_samples = true;             // retrak's -r
//     options.console = retrak::stdout_sink();        // print what retrak prints
//     retrak::Result result = retrak::convert_file("SONG.MTM", "SONG.s3m", options);
//     if (result.status != 0) std::fprintf(stderr, "SONG.MTM: %s\n", result.reason.c_str());
//
//     std::vector<uint8_t> s3m;
//     result = retrak::convert_buffer("song.mtm", bytes.data(), bytes.size(), s3m, {});
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace retrak {

// The version of the whole project, as `--version` and the man pages show it.
const char* version();

// Receives the text a conversion prints, in order and as it is printed: whole lines, or parts
// of a line ("Writing/converting patterns..." is finished later by "Done.").
struct ConsoleSink {
    void (*write)(void* context, const char* text, size_t length) = nullptr;
    void* context = nullptr;
};

// Writes to standard output, as retrak does.
ConsoleSink stdout_sink();
// Discards everything; the default.
ConsoleSink null_sink();

struct Options {
    // Shrink every sample longer than 64000 bytes to 64000 bytes (retrak's -r).
    bool shrink_long_samples = false;
    ConsoleSink console = null_sink();
    // Longest input or output name accepted, in bytes; 0 for no limit. retrak uses 127.
    size_t max_name_length = 0;
};

struct Result {
    // 0 after a conversion, 1 after any failure: retrak's exit status.
    int status = 0;
    // For a failure, the message retrak prints for it, without its line end.
    std::string reason;

    // What the input's header says ("Reading Mtm: ..."); zero until it has been read.
    std::string song_name;
    uint32_t pattern_count = 0;
    uint32_t sample_count = 0;
    uint32_t order_count = 0;

    uint64_t input_bytes = 0;
    uint64_t output_bytes = 0;
    // Numbers (from 1) of the samples that shrink_long_samples shrank.
    std::vector<uint32_t> shrunk_samples;

    // Set by convert_head only: the song needs input past the bytes it was given.
    bool needs_whole_input = false;
};

// Converts the song in the file input_name into the file output_name, printing to the console
// sink what retrak prints from opening the input to "Wrote ...". The output is written to a
// temporary file beside it and renamed over output_name only when complete, so a failed or
// interrupted conversion leaves whatever output_name held before. Devices, pipes and files with
// several hard links are written in place instead, and a symbolic link keeps pointing at the
// file it names, which is the one replaced.
Result convert_file(const std::string& input_name, const std::string& output_name,
                    const Options& options);

// Converts a song held in memory; output receives the whole S3M file (it is emptied first, and
// is empty again after a failure). name is the input's name in messages.
Result convert_buffer(const std::string& name, const uint8_t* data, size_t size,
                      std::vector<uint8_t>& output, const Options& options);

// A stretch of the output that is the input's own bytes, as they are: a sample's data.
struct InputPiece {
    uint64_t output_position = 0;
    uint64_t input_position = 0;
    uint64_t count = 0;
};

// Converts a song of size bytes of which data holds only the first held, for a caller that
// keeps the input elsewhere (the web page leaves it in the chosen file) and need not read it all:
// output receives the S3M file without the stretches that are the input's own bytes, which
// pieces lists instead, in order. Each piece's bytes put back at its output_position give the
// file convert_buffer writes. A song that needs input past the first held bytes for anything
// but those copies (tracks further on, a sample that -r shrinks) ends with status 1 and
// needs_whole_input set; convert_buffer converts it.
Result convert_head(const std::string& name, const uint8_t* data, size_t held, uint64_t size,
                    std::vector<uint8_t>& output, std::vector<InputPiece>& pieces,
                    const Options& options);

// The name retrak writes the conversion of input_name to: beside it, the file-name part cut at
// its first dot, ".s3m" appended.
std::string output_name_for(const std::string& input_name);

// Makes SIGINT, SIGTERM and SIGHUP (Ctrl+C on Windows) remove the temporary files of the
// conversions still running before the process ends by that signal (on Windows with the
// Ctrl+C exit status), as a shell expects of a program it interrupts. Call it once, early.
// first, when given, runs before that, in the signal handler: it may only do what is safe there
// (a program showing a progress line blanks it with write()).
void remove_partial_outputs_on_interrupt(void (*first)() = nullptr);

}  // namespace retrak
