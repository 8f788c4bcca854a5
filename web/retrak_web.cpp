// The page's way into the core: plain C functions over one conversion at a time, called from
// JavaScript through the module's exports. The page copies a song (or its first part) into
// memory it got from retrak_web_alloc, converts it, reads the result through the getters and
// frees it.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <retrak.hpp>

// The core's own calls, which fill the vectors here with no copy through the C interface.
#include "driver/conversion.h"

#include "driver/head_conversion.h"
#include "s3m/downsample.h"

namespace {

struct WebConversion {
    retrak::Result result;
    std::vector<uint8_t> output;
    // The stretches of the output the page takes from the file, and from retrak_web_convert_shrunk
    // without picked bytes those it takes from its own picked block, in output order.
    std::vector<retrak::InputPiece> pieces;
    // For each piece, the listed sample whose picked bytes it begins with; -1 (or no entry) for
    // a stretch of the file.
    std::vector<int32_t> picked_sample;
    // Everything retrak prints for the song, for the page's details view.
    std::string console;
};

// What retrak_web_list_shrunk found last.
std::vector<HeldRange> listed;
uint64_t listed_samples_begin = 0;

void append_to_console(void* context, const char* text, size_t length) {
    static_cast<std::string*>(context)->append(text, length);
}

// A conversion whose console lines it keeps; null when not even that fits in memory.
WebConversion* start_conversion(int shrink, retrak::Options& options) {
    auto* conversion = new (std::nothrow) WebConversion;
    if (conversion != nullptr) {
        options.shrink_long_samples = shrink != 0;
        options.console = {append_to_console, &conversion->console};
    }
    return conversion;
}

// The picked pieces placed among the file's, in output order. Samples side by side in the
// output and in the page's block are one piece: each piece is a part of the page's Blob, and
// each part costs it about half a millisecond.
void place_picked_pieces(WebConversion& conversion, const std::vector<retrak::InputPiece>& picked,
                         const double* table, size_t count) {
    const std::vector<retrak::InputPiece> file = std::move(conversion.pieces);
    conversion.pieces.clear();
    size_t next_file = 0;
    const auto take_file_pieces_before = [&](uint64_t output_position) {
        while (next_file < file.size() && file[next_file].output_position < output_position) {
            conversion.pieces.push_back(file[next_file++]);
            conversion.picked_sample.push_back(-1);
        }
    };
    for (const retrak::InputPiece& piece : picked) {
        take_file_pieces_before(piece.output_position);
        int32_t sample = 0;
        while (static_cast<size_t>(sample) < count &&
               static_cast<uint64_t>(table[2 * sample]) != piece.input_position) {
            ++sample;
        }
        retrak::InputPiece* last = conversion.pieces.empty() ? nullptr : &conversion.pieces.back();
        const int32_t last_sample =
            conversion.picked_sample.empty() ? -1 : conversion.picked_sample.back();
        if (last != nullptr && last_sample >= 0 &&
            last->output_position + last->count == piece.output_position &&
            last_sample + static_cast<int32_t>(last->count / RESAMPLE_LIMIT) == sample) {
            last->count += piece.count;
        } else {
            conversion.pieces.push_back(piece);
            conversion.picked_sample.push_back(sample);
        }
    }
    take_file_pieces_before(UINT64_MAX);
}

}  // namespace

extern "C" {

// Memory for the song's bytes; null when the module cannot grow that far.
EMSCRIPTEN_KEEPALIVE uint8_t* retrak_web_alloc(size_t size) {
    return static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
}

EMSCRIPTEN_KEEPALIVE void retrak_web_release(uint8_t* bytes) {
    std::free(bytes);
}

// Converts the song in data as retrak converts the file name (with -r when shrink is set).
// Null only when not even the result fits in memory.
EMSCRIPTEN_KEEPALIVE WebConversion* retrak_web_convert(const char* name, const uint8_t* data,
                                                       size_t size, int shrink) {
    retrak::Options options;
    WebConversion* conversion = start_conversion(shrink, options);
    if (conversion == nullptr) {
        return nullptr;
    }
    // Room for an output a little larger than the song, so that a long song is not copied
    // over and over as its output grows. Only a hint: the conversion grows it when needed.
    try {
        conversion->output.reserve(size + size / 16 + 65536);
    } catch (const std::bad_alloc&) {
        // the conversion reports the memory it cannot get
    }
    conversion->result =
        retrak::core::convert_buffer(name, data, size, conversion->output, options);
    return conversion;
}

// Converts a song of size bytes from its first held bytes, as retrak_web_convert would: the
// output lacks the pieces, which the page takes from the file itself. Sizes are doubles, so
// that a file past 4 GiB is not mistaken for a small one.
EMSCRIPTEN_KEEPALIVE WebConversion* retrak_web_convert_head(const char* name, const uint8_t* data,
                                                            size_t held, double size, int shrink) {
    retrak::Options options;
    WebConversion* conversion = start_conversion(shrink, options);
    if (conversion == nullptr) {
        return nullptr;
    }
    conversion->result =
        convert_head_and_ranges(name, data, held, static_cast<uint64_t>(size), {},
                                conversion->output, conversion->pieces, nullptr, options);
    return conversion;
}

// As retrak_web_convert_head, with what -r keeps of the samples it shrinks: count blocks of
// 64000 bytes from picked on, block i picked from the sample whose data begins at table[2i]
// and declares table[2i + 1] bytes (what retrak_web_list_shrunk listed). With picked null the
// page puts those bytes in place itself, at the pieces retrak_web_piece_picked marks: the song
// then converts while its samples are still being read.
EMSCRIPTEN_KEEPALIVE WebConversion* retrak_web_convert_shrunk(const char* name, const uint8_t* data,
                                                              size_t held, double size, int shrink,
                                                              const double* table, size_t count,
                                                              const uint8_t* picked) {
    retrak::Options options;
    WebConversion* conversion = start_conversion(shrink, options);
    if (conversion == nullptr) {
        return nullptr;
    }
    // The output in memory: about the song's first part and the picked samples. Only a hint,
    // as in retrak_web_convert.
    try {
        conversion->output.reserve(held + (picked == nullptr ? 0 : size_t{RESAMPLE_LIMIT} * count) +
                                   65536);
    } catch (const std::bad_alloc&) {
        // the conversion reports the memory it cannot get
    }
    try {
        std::vector<HeldRange> ranges;
        std::vector<retrak::InputPiece> picked_pieces;
        for (size_t i = 0; i < count; ++i) {
            ranges.push_back(
                {static_cast<uint64_t>(table[2 * i]), static_cast<uint64_t>(table[2 * i + 1]),
                 picked == nullptr ? nullptr : picked + size_t{RESAMPLE_LIMIT} * i, true});
        }
        conversion->result = convert_head_and_ranges(name, data, held, static_cast<uint64_t>(size),
                                                     ranges, conversion->output, conversion->pieces,
                                                     nullptr, options, &picked_pieces);
        place_picked_pieces(*conversion, picked_pieces, table, count);
    } catch (const std::bad_alloc&) {
        delete conversion;
        return nullptr;
    }
    return conversion;
}

// The samples -r shrinks, read from the song's header and sample records in its first held
// bytes: how many, each one's position and declared length (the file may end before it does),
// and where the sample data begins, which is as far as a conversion needs the file held. None
// when the records lie past them or the song is not an MTM. Valid until the next call.
EMSCRIPTEN_KEEPALIVE size_t retrak_web_list_shrunk(const uint8_t* data, size_t held, double size) {
    listed_samples_begin = 0;
    try {
        listed =
            list_shrunk_samples(data, held, static_cast<uint64_t>(size), &listed_samples_begin);
    } catch (const std::bad_alloc&) {
        listed.clear();
    }
    return listed.size();
}

EMSCRIPTEN_KEEPALIVE double retrak_web_listed_samples_begin() {
    return static_cast<double>(listed_samples_begin);
}

EMSCRIPTEN_KEEPALIVE double retrak_web_listed_position(size_t index) {
    return static_cast<double>(listed[index].position);
}

EMSCRIPTEN_KEEPALIVE double retrak_web_listed_length(size_t index) {
    return static_cast<double>(listed[index].count);
}

// Stores at picked what -r keeps of a sample of length bytes at position in the file, as far
// as bytes, the file's size bytes from at on, hold it. Parts may come in any order: the page
// picks from several streams at once.
EMSCRIPTEN_KEEPALIVE void retrak_web_pick(const uint8_t* bytes, size_t size, double at,
                                          double position, double length, uint8_t* picked) {
    const auto from = static_cast<uint64_t>(at);
    const auto sample = static_cast<uint64_t>(position);
    const auto count = static_cast<uint64_t>(length);
    const uint64_t begin = std::max(from, sample);
    const uint64_t end = std::min(from + size, sample + count);
    if (begin < end) {
        shrink_range(count, bytes + (begin - from), begin - sample, end - begin, picked);
    }
}

// Set when the song needs more than its first part; the page converts it whole instead.
EMSCRIPTEN_KEEPALIVE int retrak_web_needs_whole_input(const WebConversion* conversion) {
    return conversion->result.needs_whole_input ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE size_t retrak_web_piece_count(const WebConversion* conversion) {
    return conversion->pieces.size();
}

// Where piece index goes in the output, where it starts in the file, and its length.
EMSCRIPTEN_KEEPALIVE double retrak_web_piece_output_position(const WebConversion* conversion,
                                                             size_t index) {
    return static_cast<double>(conversion->pieces[index].output_position);
}

EMSCRIPTEN_KEEPALIVE double retrak_web_piece_input_position(const WebConversion* conversion,
                                                            size_t index) {
    return static_cast<double>(conversion->pieces[index].input_position);
}

EMSCRIPTEN_KEEPALIVE double retrak_web_piece_length(const WebConversion* conversion, size_t index) {
    return static_cast<double>(conversion->pieces[index].count);
}

// For a piece of the page's picked bytes, the listed sample they begin with (at its block's
// byte index * 64000); -1 for a stretch of the file.
EMSCRIPTEN_KEEPALIVE int32_t retrak_web_piece_picked(const WebConversion* conversion,
                                                     size_t index) {
    return index < conversion->picked_sample.size() ? conversion->picked_sample[index] : -1;
}

EMSCRIPTEN_KEEPALIVE void retrak_web_free(WebConversion* conversion) {
    delete conversion;
}

EMSCRIPTEN_KEEPALIVE int retrak_web_status(const WebConversion* conversion) {
    return conversion->result.status;
}

EMSCRIPTEN_KEEPALIVE const char* retrak_web_reason(const WebConversion* conversion) {
    return conversion->result.reason.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* retrak_web_console(const WebConversion* conversion) {
    return conversion->console.c_str();
}

// The song name is the header's bytes as they are, so the page decodes them itself.
EMSCRIPTEN_KEEPALIVE const char* retrak_web_song_name(const WebConversion* conversion) {
    return conversion->result.song_name.data();
}

EMSCRIPTEN_KEEPALIVE size_t retrak_web_song_name_length(const WebConversion* conversion) {
    return conversion->result.song_name.size();
}

EMSCRIPTEN_KEEPALIVE uint32_t retrak_web_pattern_count(const WebConversion* conversion) {
    return conversion->result.pattern_count;
}

EMSCRIPTEN_KEEPALIVE uint32_t retrak_web_sample_count(const WebConversion* conversion) {
    return conversion->result.sample_count;
}

EMSCRIPTEN_KEEPALIVE uint32_t retrak_web_order_count(const WebConversion* conversion) {
    return conversion->result.order_count;
}

EMSCRIPTEN_KEEPALIVE size_t retrak_web_shrunk_count(const WebConversion* conversion) {
    return conversion->result.shrunk_samples.size();
}

EMSCRIPTEN_KEEPALIVE uint32_t retrak_web_shrunk_sample(const WebConversion* conversion,
                                                       size_t index) {
    return conversion->result.shrunk_samples[index];
}

EMSCRIPTEN_KEEPALIVE const uint8_t* retrak_web_output(const WebConversion* conversion) {
    return conversion->output.data();
}

// The bytes in memory: the whole output, or all but the pieces.
EMSCRIPTEN_KEEPALIVE size_t retrak_web_output_size(const WebConversion* conversion) {
    return conversion->output.size();
}

// How many bytes the song's file lacks of what its header declares; 0 for a whole file.
EMSCRIPTEN_KEEPALIVE double retrak_web_missing_input_bytes(const WebConversion* conversion) {
    return static_cast<double>(conversion->result.missing_input_bytes);
}

// The whole output's length, pieces included.
EMSCRIPTEN_KEEPALIVE double retrak_web_output_bytes(const WebConversion* conversion) {
    return static_cast<double>(conversion->result.output_bytes);
}

// What the conversion wrote otherwise than the MTM says, as the JSON array the page and the npm
// module parse: [{"kind", "name", "count", "playsDifferently", "pattern", "row", "channel",
// "sample", "text"}], a record per kind in kind order; valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* retrak_web_changes(const WebConversion* conversion) {
    static std::string json;
    json = "[";
    for (const retrak::Change& change : conversion->result.changes) {
        std::string text;
        for (const char c : retrak::describe(change)) {
            if (c == '"' || c == '\\') {
                text += '\\';
            }
            text += c;
        }
        json += (json.size() > 1 ? "," : "") + std::string("{\"kind\":") +
                std::to_string(change.kind) + ",\"name\":\"" + retrak::change_name(change.kind) +
                "\",\"count\":" + std::to_string(change.count) +
                ",\"playsDifferently\":" + (change.plays_differently ? "true" : "false") +
                ",\"pattern\":" + std::to_string(change.pattern) +
                ",\"row\":" + std::to_string(change.row) +
                ",\"channel\":" + std::to_string(change.channel) +
                ",\"sample\":" + std::to_string(change.sample) + ",\"text\":\"" + text + "\"}";
    }
    json += "]";
    return json.c_str();
}

// The name retrak gives the conversion of input_name; valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* retrak_web_output_name(const char* input_name) {
    static std::string name;
    name = retrak::output_name_for(input_name);
    return name.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* retrak_web_version() {
    return retrak::version();
}

}  // extern "C"
