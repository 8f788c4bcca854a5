// The core's entry points: one conversion from opening its input to its last line, every
// failure of it caught here and turned into the song's result.
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <system_error>

#include "driver/conversion.h"

#include "converter_state.h"
#include "driver/format_detection.h"
#include "driver/head_conversion.h"
#include "driver/output_file.h"
#include "driver/output_name.h"
#include "mtm/mtm_loader.h"
#include "mtm/mtm_records.h"
#include "s3m/downsample.h"
#include "s3m/s3m_writer.h"
#include "support/console.h"
#include "support/failure.h"
#include "support/platform.h"
#include "support/temporary_files.h"

namespace {

// A max_name_length of 0 means no limit. With a limit of 12, a name of 12 characters passes and
// one of 13 ends the conversion. convert_file calls it for both names, for the output's only once
// the input is open.
void refuse_long_name(const std::string& name, const retrak::Options& options) {
    if (options.max_name_length != 0 && name.size() > options.max_name_length) {
        fail("File name too long (at most %zu characters): %s\n", options.max_name_length,
             name.c_str());
    }
}

constexpr size_t INPUT_BUFFER_SIZE = 64 * 1024;

// Closes the input on every way out of convert_file, exceptions included. The destructor's body
// runs before the members are destroyed, so the stream is closed while the buffer given to setvbuf
// still exists.
struct InputFile {
    FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;
    ~InputFile() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

// Returns an open regular file or leaves by exception, so callers need not test for nullptr. Only
// a failed fopen passes errno on; the other refusal passes 0, as no system call failed there.
FILE* open_input(const std::string& name) {
    FILE* input = std::fopen(name.c_str(), "rb");
    if (input == nullptr) {
        fail_system(errno, "cannot open it", "", "Error opening %s\n", name.c_str());
    }
    // fopen can succeed on something that is not a file, such as a directory on some systems. The
    // stream is closed by hand because no InputFile owns it yet.
    if (!is_regular_file(input)) {
        std::fclose(input);
        fail_system(0, "cannot open it: it is not a file", "", "Error opening %s\n", name.c_str());
    }
    return input;
}

// Writing the output would empty the input itself: "song.s3m" typed as the input, the same
// name in other letter case on a case-blind file system, or a link to it.
void refuse_output_over_input(const std::string& input_name, const std::string& output_name) {
    // Equal names are refused without asking the system; same_file is for different names that
    // lead to one file. This has to run before the output is opened.
    if (output_name == input_name || same_file(input_name.c_str(), output_name.c_str())) {
        fail_system(0, "its output " + output_name + " would overwrite it", "",
                    "Not converting %s: the output %s would overwrite the input.\n",
                    input_name.c_str(), output_name.c_str());
    }
}

// Turns FORMAT_NONE into a failure, so a format that comes back from here is one the table names.
FormatId require_known_format(InputStream& input, const std::string& name) {
    const FormatId format = detect_format(input);
    if (format == FORMAT_NONE) {
        fail_system(0, "not of a known format", "", "%s is not of a known format\n", name.c_str());
    }
    return format;
}

// How many bytes the input lacks of what its header and sample records declare.
uint64_t count_missing_input_bytes(InputStream& input, uint64_t size) {
    const MtmHeader header = read_mtm_header(input);
    MtmSample samples[255];
    read_sample_records(input, header.sample_count, samples);
    const uint64_t declared = mtm_declared_size(header, samples, header.sample_count);
    // The sizes are unsigned, so the comparison keeps the subtraction from wrapping: 1000 bytes
    // declared and 900 present give 100, while an input longer than declared gives 0.
    return declared > size ? declared - size : 0;
}

// Found before any output is opened, so that a song refused for it leaves nothing.
void check_whole_input(ConverterState& state, uint64_t size, const std::string& name,
                       const retrak::Options& options, retrak::Result& result) {
    result.missing_input_bytes = count_missing_input_bytes(state.input, size);
    if (result.missing_input_bytes == 0) {
        return;
    }
    if (options.refuse_cut_short) {
        const std::string missing = std::to_string(result.missing_input_bytes);
        fail_system(0, "cut short: " + missing + " bytes missing", "not converted",
                    "%s is cut short: %s bytes missing\n", name.c_str(), missing.c_str());
    }
    note_change(state.changes, RETRAK_CHANGE_CUT_SHORT, result.missing_input_bytes, 0);
}

// FORMAT_NONE is refused before this is called, so the default is for a format added to the
// detection table without a case here.
void run_converter(ConverterState& state, FormatId format) {
    switch (format) {
        case FORMAT_MTM:
            convert_mtm(state);
            break;
        default:
            fail("Eeek, not good.\n");
    }
}

// What the song's header said, for callers that show it; filled once the header is read.
void describe_song(const ConverterState& state, retrak::Result& result) {
    const MtmHeader& header = state.mtm_header;
    size_t length = 0;
    while (length < sizeof header.song_name && header.song_name[length] != 0) {
        ++length;
    }
    result.song_name.assign(reinterpret_cast<const char*>(header.song_name), length);
    result.pattern_count = uint32_t{header.last_pattern} + 1;
    result.sample_count = header.sample_count;
    result.order_count = mtm_order_count(header);
    result.shrunk_samples = state.shrunk_samples;
    result.changes = list_changes(state.changes);
}

// Called before the try blocks, so that a failure at the very first step already has the caller's
// console to print to.
void apply_options(const retrak::Options& options, ConverterState& state) {
    state.console = options.console;
    state.resample_large = options.shrink_long_samples;
}

// The song's header is described as far as it was read (converting: the format was known).
void end_with_failure(const ConverterState& state, bool converting,
                      const ConversionFailure& failure, retrak::Result& result) {
    if (converting) {
        describe_song(state, result);
    }
    console_write(state.console, failure.message);
    result.status = 1;
    result.reason = failure.message;
    while (!result.reason.empty() && result.reason.back() == '\n') {
        result.reason.pop_back();
    }
    result.detail = failure.detail.empty() ? result.reason : failure.detail;
    result.system_error = failure.system_error;
    result.output_bytes = 0;
    result.shrunk_samples.clear();
    result.changes.clear();
}

// Each sample -r shrinks whose data begins within the song, with the length it declares (the
// song may end before it does).
void append_shrunk_samples(const ConverterState& state, std::vector<HeldRange>& needed) {
    for (uint32_t s = 0; s < state.sample_count; ++s) {
        const uint64_t offset = state.sample_offsets[s];
        const uint64_t length = state.mtm_samples[s].length;
        // An offset equal to the input's size is left out too: not one byte of that sample is
        // there.
        if (is_shrunk(length, state.resample_large) && offset < state.input.size) {
            // No data pointer: the entry only says which stretch is wanted, and the caller
            // supplies the bytes.
            needed.push_back({offset, length, nullptr});
        }
    }
}

// What shrinking reads: its samples. Nothing when the missing read lay before the sample data,
// which only the whole song can give.
void list_shrunk_sample_data(const ConverterState& state, std::vector<HeldRange>& needed) {
    needed.clear();
    // The missing read may have struck before the tables were allocated, and append_shrunk_samples
    // would index them. The position is where the input stood when the conversion stopped.
    if (state.mtm_samples.get() == nullptr || state.sample_offsets.get() == nullptr ||
        state.input.position < first_sample_data_offset(state.mtm_header)) {
        return;
    }
    append_shrunk_samples(state, needed);
}

// Both conversions in memory; pieces, when given, lists the copies of the input; ranges, when
// given, hold input besides its first held bytes, and needed receives what shrinking lacked.
retrak::Result convert_in_memory(const std::string& name, const uint8_t* data, uint64_t held,
                                 uint64_t size, std::vector<uint8_t>& output,
                                 std::vector<retrak::InputPiece>* pieces,
                                 const retrak::Options& options,
                                 const std::vector<HeldRange>* ranges = nullptr,
                                 std::vector<HeldRange>* needed = nullptr,
                                 std::vector<retrak::InputPiece>* picked_pieces = nullptr) {
    retrak::Result result;
    ConverterState state;
    apply_options(options, state);
    state.input.data = data;
    state.input.size = size;
    state.input.held = held;
    state.input.ranges = ranges;
    result.input_bytes = size;
    output.clear();
    state.output.memory = &output;
    if (pieces != nullptr) {
        pieces->clear();
        state.output.pieces = pieces;
    }
    if (picked_pieces != nullptr) {
        picked_pieces->clear();
        state.output.picked_pieces = picked_pieces;
    }
    bool converting = false;
    try {
        const FormatId format = require_known_format(state.input, name);
        check_whole_input(state, size, name, options, result);
        converting = true;
        run_converter(state, format);
        describe_song(state, result);
        result.output_bytes = state.output.position;
    } catch (const ConversionFailure& failure) {
        output.clear();
        end_with_failure(state, converting, failure, result);
    } catch (const InputNotHeld&) {
        // Not the song's failure, so nothing printed: the caller converts it again, whole.
        output.clear();
        const uint64_t missing_input_bytes = result.missing_input_bytes;
        result = retrak::Result{};
        result.missing_input_bytes = missing_input_bytes;
        result.status = 1;
        result.reason = "The conversion needs more of the input than it was given.";
        result.input_bytes = size;
        result.needs_whole_input = true;
        if (needed != nullptr) {
            list_shrunk_sample_data(state, *needed);
        }
    } catch (const std::bad_alloc&) {
        output.clear();
        end_with_failure(state, false, ConversionFailure{"Error allocating memory.\n", {}, 0},
                         result);
    }
    if (result.status != 0 && pieces != nullptr) {
        pieces->clear();
    }
    return result;
}

}  // namespace

namespace retrak::core {

std::string output_name_for(const std::string& input_name) {
    return derive_output_name(input_name);
}

namespace {
// Run ahead of the removal when an interrupt comes; nullptr means there is nothing to run first.
void (*before_removing)() = nullptr;

void remove_partial_outputs() {
    if (before_removing != nullptr) {
        before_removing();
    }
    remove_registered_temporary_files();
}
}  // namespace

void remove_partial_outputs_on_interrupt(void (*first)()) {
    // Stored before the handler is installed, so an interrupt that comes right after still finds
    // it.
    before_removing = first;
    on_interrupt(remove_partial_outputs);
}

namespace {
// Conversions of files running in this process now.
std::atomic<int> file_conversions{0};
// fetch_add returns the count before adding, so a conversion that finds 0 is alone and one started
// while it runs finds 1 and is not. The answer is taken once, at the start, and does not change
// when others begin or end. The destructor gives the place back on every way out.
struct CountedConversion {
    bool alone = file_conversions.fetch_add(1) == 0;
    ~CountedConversion() { file_conversions.fetch_sub(1); }
};
}  // namespace

Result convert_file(const std::string& input_name, const std::string& output_name,
                    const Options& options) {
    const CountedConversion counted;
    Result result;
    ConverterState state;
    apply_options(options, state);
    InputFile input;
    OutputFile output;
    bool converting = false;
    try {
        refuse_long_name(input_name, options);
        input.file = open_input(input_name);
        if (!can_gather_writes()) {
            // Not the system's 4 KiB: the song's head and its short samples come in a few
            // reads. Elsewhere each read goes straight where it is wanted.
            input.buffer.reset(new char[INPUT_BUFFER_SIZE]);
            std::setvbuf(input.file, input.buffer.get(), _IOFBF, INPUT_BUFFER_SIZE);
        }
        state.input.file = input.file;
        result.input_bytes = input_file_size(input.file);
        state.input.size = result.input_bytes;
        refuse_long_name(output_name, options);
        refuse_output_over_input(input_name, output_name);
        const FormatId format = require_known_format(state.input, input_name);
        check_whole_input(state, result.input_bytes, input_name, options, result);

        if (!open_output_file(output_name, output)) {
            fail_system(output.error, "cannot create " + output_name, "nothing was written",
                        "Error opening %s\n", output_name.c_str());
        }
        state.output.file = output.file;
        state.output.gather = can_gather_writes();
        state.output.map_copies = counted.alone;
        errno = 0;  // so that a failed write's errno is not taken for an older one's
        console_printf(state.console, "Reading from '%s', writing to '%s'\n", input_name.c_str(),
                       output_name.c_str());
        converting = true;
        run_converter(state, format);
        describe_song(state, result);

        flush_output(state.output);
        output.write_error = state.output.error;
        state.output.file = nullptr;
        const bool in_place = output.temporary.empty();
        if (!finish_output_file(output)) {
            const std::string consequence =
                in_place ? output_name + " is incomplete" : "nothing was written";
            // The system's words, and what is left on disk: a full disk and a read-only one
            // call for different remedies.
            const std::string cause =
                output.error != 0 ? std::generic_category().message(output.error) + "; " : "";
            fail_system(output.error, "error writing " + output_name, consequence,
                        "Error writing %s: %s%s\n", output_name.c_str(), cause.c_str(),
                        consequence.c_str());
        }
        result.output_bytes = state.output.position;
        console_printf(state.console, "Wrote '%s', %" PRIu64 " bytes.\n", output_name.c_str(),
                       result.output_bytes);
    } catch (const ConversionFailure& failure) {
        abandon_output_file(output);
        end_with_failure(state, converting, failure, result);
    } catch (const std::bad_alloc&) {
        abandon_output_file(output);
        end_with_failure(state, false, ConversionFailure{"Error allocating memory.\n", {}, 0},
                         result);
    } catch (...) {
        // Not the song's failure (a C++ caller's console that threw): the library's entry
        // reports it, but the partial output goes here.
        abandon_output_file(output);
        throw;
    }
    return result;
}

// The whole input is in memory, so held and size are the same.
Result convert_buffer(const std::string& name, const uint8_t* data, size_t size,
                      std::vector<uint8_t>& output, const Options& options) {
    return convert_in_memory(name, data, size, size, output, nullptr, options);
}

Result convert_head(const std::string& name, const uint8_t* data, size_t held, uint64_t size,
                    std::vector<uint8_t>& output, std::vector<InputPiece>& pieces,
                    const Options& options) {
    // held is cut to the song's size: 500 bytes held of a song of 300 count as 300.
    return convert_in_memory(name, data, held < size ? held : size, size, output, &pieces, options);
}

}  // namespace retrak::core

retrak::Result convert_head_and_ranges(const std::string& name, const uint8_t* data, size_t held,
                                       uint64_t size, const std::vector<HeldRange>& ranges,
                                       std::vector<uint8_t>& output,
                                       std::vector<retrak::InputPiece>& pieces,
                                       std::vector<HeldRange>* needed,
                                       const retrak::Options& options,
                                       std::vector<retrak::InputPiece>* picked_pieces) {
    // Cleared up front, so the list is empty after a success or an ordinary failure and is filled
    // only when input was missing.
    if (needed != nullptr) {
        needed->clear();
    }
    return convert_in_memory(name, data, held < size ? held : size, size, output, &pieces, options,
                             &ranges, needed, picked_pieces);
}

std::vector<HeldRange> list_shrunk_samples(const uint8_t* data, size_t held, uint64_t size,
                                           uint64_t* samples_begin) {
    std::vector<HeldRange> shrunk;
    ConverterState state;
    // is_shrunk depends on this flag, and there are no options here to set it.
    state.resample_large = true;
    state.input.data = data;
    state.input.size = size;
    state.input.held = held < size ? held : size;
    try {
        if (detect_format(state.input) == FORMAT_MTM) {
            // append_shrunk_samples reads the sample count, the records and the offsets, so these
            // four steps come first, in the order the conversion's data builds up.
            load_mtm_header(state);
            allocate_sample_tables(state);
            load_sample_records(state);
            compute_sample_offsets(state);
            append_shrunk_samples(state, shrunk);
            if (samples_begin != nullptr) {
                *samples_begin = first_sample_data_offset(state.mtm_header);
            }
        }
    } catch (const InputNotHeld&) {
        // A list cut off by an exception is never handed out: the caller gets all the samples or
        // none, and samples_begin keeps its old value.
        shrunk.clear();
    } catch (const ConversionFailure&) {
        shrunk.clear();  // the conversion meets it too, and reports it
    } catch (const std::bad_alloc&) {
        shrunk.clear();
    }
    return shrunk;
}
