// ReTrak's C++ interface: inline wrappers over the C interface of retrak.h, with std::string
// and std::vector in place of the library's allocations. Nothing of C++ crosses into the
// library, so a program built with any C++ compiler or standard library links with it. It
// needs C++14 or later.
//
//     #include <retrak.hpp>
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

// Default member initialisers in aggregates: C++14. MSVC says which standard in _MSVC_LANG.
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201402L
#error "retrak.hpp needs C++14 or later; C++11 and C programs use retrak.h"
#endif

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "retrak.h"

namespace retrak {

// The version of the whole project, as `--version` and the man pages show it.
inline const char* version() {
    return retrak_version();
}

// Receives the text a conversion prints, in order and as it is printed: whole lines, or parts
// of a line ("Writing/converting patterns..." is finished later by "Done.").
struct ConsoleSink {
    void (*write)(void* context, const char* text, size_t length) = nullptr;
    void* context = nullptr;
};

// Writes to standard output, as retrak does.
inline ConsoleSink stdout_sink() {
    return ConsoleSink{retrak_console_stdout, nullptr};
}

// Discards everything; the default.
inline ConsoleSink null_sink() {
    return ConsoleSink{};
}

struct Options {
    // Shrink every sample longer than 64000 bytes to 64000 bytes (retrak's -r).
    bool shrink_long_samples = false;
    ConsoleSink console = null_sink();
    // Longest input or output name accepted, in bytes; 0 for no limit (what the system allows).
    size_t max_name_length = 0;
    // Refuse a song whose file is shorter than its header declares (missing_input_bytes),
    // writing nothing; retrak-batch's --strict.
    bool refuse_cut_short = false;
};

// One kind of change in a conversion (RETRAK_CHANGE_... in retrak.h): how often, and where it
// first happens.
struct Change {
    uint32_t kind = 0;
    // Players play the song otherwise for it; false when what was left out or rewritten plays
    // the same.
    bool plays_differently = false;
    // Cells, samples (RETRAK_CHANGE_SHRUNK_SAMPLE) or bytes (RETRAK_CHANGE_CUT_SHORT).
    uint64_t count = 0;
    // The first cell, by pattern, row and channel, all from 0; -1 for the kinds of no cell.
    int32_t pattern = -1;
    int32_t row = -1;
    int32_t channel = -1;
    // The sample (from 1) at that place or of that kind; 0 for none.
    uint32_t sample = 0;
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
    // Bytes the song's own layout calls for past the end of the input (they read as zero).
    uint64_t missing_input_bytes = 0;

    // For a failure of a call to the system: its errno (EACCES, ENOSPC, ...); 0 otherwise.
    int system_error = 0;
    // For a failure, its reason worded for a list that names the input already, with the
    // system's words and what became of the output: "not of a known format", "cannot create
    // out/a.s3m: Permission denied; nothing was written".
    std::string detail;

    // What the conversion writes otherwise than the MTM says, one entry per kind that occurs,
    // in the order of the kinds; empty for a song written exactly as it stands.
    std::vector<Change> changes;
};

// The kind's name, as retrak-batch's reports and docs/conversion.md use it ("pattern-loop");
// "" for a kind the library does not know.
inline std::string change_name(uint32_t kind) {
    const char* name = retrak_change_name(kind);
    return name != nullptr ? std::string(name) : std::string();
}

// The change in words, as retrak prints it ("3 pattern-loop cells (E6x) not written; ...").
inline std::string describe(const Change& change) {
    const retrak_change c = {change.kind,  change.plays_differently ? 1u : 0u,
                             change.count, change.pattern,
                             change.row,   change.channel,
                             change.sample};
    std::string sentence(retrak_describe_change(&c, nullptr, 0), '\0');
    retrak_describe_change(&c, &sentence[0], sentence.size() + 1);
    return sentence;
}

// A stretch of the output that is the input's own bytes, as they are: a sample's data.
struct InputPiece {
    uint64_t output_position = 0;
    uint64_t input_position = 0;
    uint64_t count = 0;
};

namespace detail {

inline retrak_options c_options(const Options& options) {
    retrak_options c;
    retrak_options_init(&c);
    c.shrink_long_samples = options.shrink_long_samples ? 1 : 0;
    c.console = options.console.write;
    c.console_context = options.console.context;
    c.max_name_length = options.max_name_length;
    c.refuse_cut_short = options.refuse_cut_short ? 1 : 0;
    return c;
}

// The C result's contents, moved into a Result; the C result is released.
inline Result take_result(retrak_result& c) {
    Result result;
    result.status = c.status;
    if (c.reason != nullptr) {
        result.reason = c.reason;
    }
    size_t length = 0;
    while (length < sizeof c.song_name && c.song_name[length] != 0) {
        ++length;
    }
    result.song_name.assign(c.song_name, length);
    result.pattern_count = c.pattern_count;
    result.sample_count = c.sample_count;
    result.order_count = c.order_count;
    result.input_bytes = c.input_bytes;
    result.output_bytes = c.output_bytes;
    if (c.shrunk_samples != nullptr) {
        result.shrunk_samples.assign(c.shrunk_samples, c.shrunk_samples + c.shrunk_count);
    }
    result.needs_whole_input = c.needs_whole_input != 0;
    result.missing_input_bytes = c.missing_input_bytes;
    result.system_error = c.system_error;
    if (c.detail != nullptr) {
        result.detail = c.detail;
    }
    if (c.struct_size >= offsetof(retrak_result, change_count) + sizeof c.change_count &&
        c.changes != nullptr) {
        for (size_t i = 0; i < c.change_count; ++i) {
            const retrak_change& change = c.changes[i];
            result.changes.push_back(Change{change.kind, change.plays_differently != 0,
                                            change.count, change.pattern, change.row,
                                            change.channel, change.sample});
        }
    }
    retrak_result_free(&c);
    return result;
}

// Holds what the library allocated until it is copied, and releases it even when copying
// throws.
struct Allocation {
    void* memory = nullptr;
    ~Allocation() { retrak_free(memory); }
};

// A conversion that could not hand its output over: memory ran out while copying it.
inline Result out_of_memory(Result result) {
    result.status = 1;
    result.reason = "Error allocating memory.";
    result.output_bytes = 0;
    result.shrunk_samples.clear();
    result.changes.clear();
    return result;
}

}  // namespace detail

// Converts the song in the file input_name into the file output_name, printing to the console
// sink what retrak prints from opening the input to "Wrote ...". The output is written to a
// temporary file beside it and renamed over output_name only when complete, so a failed or
// interrupted conversion leaves whatever output_name held before. Devices, pipes and files with
// several hard links are written in place instead, and a symbolic link keeps pointing at the
// file it names, which is the one replaced.
inline Result convert_file(const std::string& input_name, const std::string& output_name,
                           const Options& options) {
    const retrak_options c_options = detail::c_options(options);
    retrak_result c_result;
    retrak_result_init(&c_result);
    retrak_convert_file(input_name.c_str(), output_name.c_str(), &c_options, &c_result);
    return detail::take_result(c_result);
}

// Converts a song held in memory; output receives the whole S3M file (it is emptied first, and
// is empty again after a failure). name is the input's name in messages.
inline Result convert_buffer(const std::string& name, const uint8_t* data, size_t size,
                             std::vector<uint8_t>& output, const Options& options) {
    output.clear();
    const retrak_options c_options = detail::c_options(options);
    retrak_result c_result;
    retrak_result_init(&c_result);
    uint8_t* bytes = nullptr;
    size_t byte_count = 0;
    retrak_convert_buffer(name.c_str(), data, size, &bytes, &byte_count, &c_options, &c_result);
    detail::Allocation held{bytes};
    Result result = detail::take_result(c_result);
    try {
        output.assign(bytes, bytes + byte_count);
    } catch (const std::bad_alloc&) {
        output.clear();
        return detail::out_of_memory(result);
    }
    return result;
}

// Converts a song of size bytes of which data holds only the first held, for a caller that
// keeps the input elsewhere (the web page leaves it in the chosen file) and need not read it all:
// output receives the S3M file without the stretches that are the input's own bytes, which
// pieces lists instead, in order. Each piece's bytes put back at its output_position give the
// file convert_buffer writes. A song that needs input past the first held bytes for anything
// but those copies (tracks further on, a sample that -r shrinks) ends with status 1 and
// needs_whole_input set; convert_buffer converts it.
inline Result convert_head(const std::string& name, const uint8_t* data, size_t held, uint64_t size,
                           std::vector<uint8_t>& output, std::vector<InputPiece>& pieces,
                           const Options& options) {
    output.clear();
    pieces.clear();
    const retrak_options c_options = detail::c_options(options);
    retrak_result c_result;
    retrak_result_init(&c_result);
    uint8_t* bytes = nullptr;
    size_t byte_count = 0;
    retrak_piece* c_pieces = nullptr;
    size_t piece_count = 0;
    retrak_convert_head(name.c_str(), data, held, size, &bytes, &byte_count, &c_pieces,
                        &piece_count, &c_options, &c_result);
    detail::Allocation held_bytes{bytes};
    detail::Allocation held_pieces{c_pieces};
    Result result = detail::take_result(c_result);
    try {
        output.assign(bytes, bytes + byte_count);
        pieces.reserve(piece_count);
        for (size_t i = 0; i < piece_count; ++i) {
            pieces.push_back(InputPiece{c_pieces[i].output_position, c_pieces[i].input_position,
                                        c_pieces[i].count});
        }
    } catch (const std::bad_alloc&) {
        output.clear();
        pieces.clear();
        return detail::out_of_memory(result);
    }
    return result;
}

// The name retrak writes the conversion of input_name to: beside it, the file-name part cut at
// its first dot, ".s3m" appended.
inline std::string output_name_for(const std::string& input_name) {
    char* name = retrak_output_name_alloc(input_name.c_str());
    if (name == nullptr) {
        throw std::bad_alloc();
    }
    detail::Allocation held{name};
    return std::string(name);
}

// Makes SIGINT, SIGTERM and SIGHUP (Ctrl+C on Windows) remove the temporary files of the
// conversions still running before the process ends by that signal (on Windows with the
// Ctrl+C exit status), as a shell expects of a program it interrupts. Call it once, early.
// first, when given, runs before that, in the signal handler: it may only do what is safe there
// (a program showing a progress line blanks it with write()).
inline void remove_partial_outputs_on_interrupt(void (*first)() = nullptr) {
    retrak_remove_partial_outputs_on_interrupt(first);
}

}  // namespace retrak
