// The library's C interface: each call translates its records into the core's, runs the
// conversion and hands the results back in memory from malloc. Nothing thrown leaves here.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "driver/conversion.h"
#include "retrak.h"
#include "s3m/conversion_changes.h"

namespace {

// A field of a caller's record is there when the record, as the caller's size says, holds it
// whole.
template <typename Record>
bool holds(const Record* record, size_t offset, size_t size) {
    // A null record holds nothing, so callers need no null check of their own. The end of the
    // field decides: with a struct_size of 12, a 4-byte field at offset 8 is held (12 <= 12), an
    // 8-byte one there is not (16 > 12).
    return record != nullptr && offset + size <= record->struct_size;
}

// sizeof does not evaluate record->field, so the macro may be given a null record; holds then
// answers false before reading struct_size.
#define RETRAK_HOLDS(record, field) \
    holds(record, offsetof(std::remove_pointer_t<decltype(record)>, field), sizeof(record->field))

// Starts from the core's defaults and overrides the fields the caller's record reaches, so null
// options or a shorter record leave the rest at their defaults.
retrak::Options core_options(const retrak_options* options) {
    retrak::Options core;
    if (RETRAK_HOLDS(options, shrink_long_samples)) {
        core.shrink_long_samples = options->shrink_long_samples != 0;
    }
    // The two fields are taken as a pair: a callback without its context would be called with a
    // pointer that was never read from the caller.
    if (RETRAK_HOLDS(options, console) && RETRAK_HOLDS(options, console_context)) {
        core.console = retrak::ConsoleSink{options->console, options->console_context};
    }
    if (RETRAK_HOLDS(options, max_name_length)) {
        core.max_name_length = options->max_name_length;
    }
    if (RETRAK_HOLDS(options, refuse_cut_short)) {
        core.refuse_cut_short = options->refuse_cut_short != 0;
    }
    return core;
}

// "" when even a copy of the reason does not fit in memory; retrak_result_free knows it.
char no_reason[1] = {0};

// Takes a length, so the text needs no terminator of its own. A failed malloc gives the shared
// no_reason instead of null; that address did not come from malloc, so whoever frees the copy has
// to compare against it first.
char* copy_text(const char* text, size_t length) noexcept {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        return no_reason;
    }
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// A finished record in the caller's, as far as the caller's size says it reaches.
void deliver(const retrak_result& full, retrak_result* result) noexcept {
    // The smaller of the two sizes: a shorter record gets a prefix of the full one, and a longer
    // one keeps its bytes past sizeof full as they were.
    const uint32_t size = result->struct_size < sizeof full ? result->struct_size
                                                            : static_cast<uint32_t>(sizeof full);
    std::memcpy(result, &full, size);
    // Must follow the memcpy, which has just overwritten the caller's struct_size with that of the
    // full record. The size left here is what retrak_result_free later goes by to tell which
    // pointers exist.
    result->struct_size = size;
}

// A text cut to fit the caller's buffer, as snprintf cuts it; its whole length is returned.
size_t copy_cut_to_fit(const std::string& text, char* buffer, size_t buffer_size) {
    // A null buffer or a size of 0 just measures the text; the test also keeps buffer_size - 1
    // from wrapping round. For example, 8 characters into a buffer of 5 copies 4, puts the zero at
    // index 4 and returns 8, so a return of buffer_size or more means the text was cut.
    if (buffer != nullptr && buffer_size != 0) {
        const size_t copied = text.size() < buffer_size - 1 ? text.size() : buffer_size - 1;
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = 0;
    }
    return text.size();
}

// The core's result in the caller's record, as far as the record reaches. The shrunk numbers
// and the changes are left out, with the status unchanged, when memory runs out for them.
void hand_over(const retrak::Result& core, retrak_result* result) {
    // Leaving before anything is allocated matters: with no record to carry the pointers, nobody
    // could free the copies.
    if (result == nullptr || result->struct_size == 0) {
        return;
    }
    // Filled as a complete local record, so the plain fields can be set without asking whether the
    // caller's record has them; deliver cuts the tail off at the end.
    retrak_result full;
    retrak_result_init(&full);
    full.status = core.status;
    // The name is cut to leave one byte of the array free. No terminator is written here, so the
    // zero after the name has to come from retrak_result_init.
    const size_t name_length = core.song_name.size() < sizeof full.song_name - 1
                                   ? core.song_name.size()
                                   : sizeof full.song_name - 1;
    std::memcpy(full.song_name, core.song_name.data(), name_length);
    full.pattern_count = core.pattern_count;
    full.sample_count = core.sample_count;
    full.order_count = core.order_count;
    full.input_bytes = core.input_bytes;
    full.output_bytes = core.output_bytes;
    full.needs_whole_input = core.needs_whole_input ? 1 : 0;
    full.missing_input_bytes = core.missing_input_bytes;
    full.system_error = core.system_error;
    // Fields that own memory are tested against the caller's record before the copy is made: a
    // pointer that deliver cuts off would be lost and its memory leaked.
    if (RETRAK_HOLDS(result, reason)) {
        full.reason = copy_text(core.reason.data(), core.reason.size());
    }
    if (RETRAK_HOLDS(result, detail)) {
        full.detail = copy_text(core.detail.data(), core.detail.size());
    }
    // Both the pointer and its count must fit, since an array handed over without its length could
    // not be read.
    if (RETRAK_HOLDS(result, shrunk_samples) && RETRAK_HOLDS(result, shrunk_count) &&
        !core.shrunk_samples.empty()) {
        const size_t count = core.shrunk_samples.size();
        full.shrunk_samples = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
        // The count is set only once the copy exists, so a failed malloc leaves the pair as
        // retrak_result_init set it, not a count beside a null pointer.
        if (full.shrunk_samples != nullptr) {
            std::memcpy(full.shrunk_samples, core.shrunk_samples.data(), count * sizeof(uint32_t));
            full.shrunk_count = count;
        }
    }
    if (RETRAK_HOLDS(result, changes) && RETRAK_HOLDS(result, change_count) &&
        !core.changes.empty()) {
        const size_t count = core.changes.size();
        full.changes = static_cast<retrak_change*>(std::malloc(count * sizeof(retrak_change)));
        if (full.changes != nullptr) {
            for (size_t i = 0; i < count; ++i) {
                const retrak::Change& change = core.changes[i];
                // The values are given by position, so their order must follow the fields of
                // retrak_change. The flag becomes 1 or 0 here, and retrak_describe_change turns it
                // back into a bool.
                full.changes[i] = {change.kind,  change.plays_differently ? 1u : 0u,
                                   change.count, change.pattern,
                                   change.row,   change.channel,
                                   change.sample};
            }
            full.change_count = count;
        }
    }
    // From here the caller's record owns the copies, to be released with retrak_result_free.
    deliver(full, result);
}

template <typename Item>
Item* copy_out(const std::vector<Item>& items) {
    // malloc(0) may return null, which the callers take for memory running out. One byte gives an
    // empty output a pointer that is not null and can still be freed.
    if (items.empty()) {
        return static_cast<Item*>(std::malloc(1));
    }
    Item* copy = static_cast<Item*>(std::malloc(items.size() * sizeof(Item)));
    if (copy != nullptr) {
        // A bytewise copy, so Item has to be trivially copyable, as the bytes and the pieces
        // passed here are.
        std::memcpy(copy, items.data(), items.size() * sizeof(Item));
    }
    return copy;
}

// Hands the record over for failed conversions too, so the reason reaches the caller, and makes
// the core's status the return value of the call.
int finish(const retrak::Result& core, retrak_result* result) {
    hand_over(core, result);
    return core.status;
}

// A call that ends before (or instead of) a conversion: its reason printed and handed over
// without a std::string, so that it still works when memory has run out.
int refuse(const retrak_options* options, const char* reason, retrak_result* result) noexcept {
    const retrak::Options core = core_options(options);
    if (core.console.write != nullptr) {
        // The console is the caller's code, and this function is noexcept: an exception leaving it
        // would end the program.
        try {
            core.console.write(core.console.context, reason, std::strlen(reason));
            core.console.write(core.console.context, "\n", 1);
        } catch (...) {
            // A C++ caller's console that throws (the exception that brought us here, maybe)
            // loses the line; the result still carries it.
        }
    }
    if (result == nullptr || result->struct_size == 0) {
        return 1;
    }
    retrak_result full;
    retrak_result_init(&full);
    full.status = 1;
    // Reason and detail carry the same text but in two separate copies, because retrak_result_free
    // frees them one by one.
    if (RETRAK_HOLDS(result, reason)) {
        full.reason = copy_text(reason, std::strlen(reason));
    }
    if (RETRAK_HOLDS(result, detail)) {
        full.detail = copy_text(reason, std::strlen(reason));
    }
    deliver(full, result);
    return 1;
}

// Runs one call of the C interface with nothing thrown past it into a C caller: memory running
// out anywhere (even while reporting that it did) or any other exception ends the call with
// status 1 and a reason.
template <typename Call>
int guarded(const retrak_options* options, retrak_result* result, Call call) noexcept {
    // The handlers go from the narrow to the wide: std::bad_alloc is itself a std::exception, so
    // it has to be caught first to get its own message.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return refuse(options, "Error allocating memory.", result);
    } catch (const std::exception& exception) {
        // A buffer on the stack, so reporting the exception allocates nothing here. snprintf cuts
        // a long message to 255 characters and its zero.
        char reason[256];
        std::snprintf(reason, sizeof reason, "Internal error: %s", exception.what());
        return refuse(options, reason, result);
    } catch (...) {
        return refuse(options, "Internal error: an unknown exception", result);
    }
}

// The name of an input that the caller gave none for, in messages.
const char* name_or_none(const char* name) {
    return name != nullptr ? name : "(no name)";
}

// A pointer that data, NULL with a size of 0, stands for: the empty input.
const void* data_or_empty(const void* data) {
    // Static, so the address stays valid after the return. It stands for no readable input beyond
    // its one byte: the entries let a null pointer through only with a length of 0.
    static const uint8_t empty = 0;
    return data != nullptr ? data : &empty;
}

}  // namespace

extern "C" {

const char* retrak_version(void) {
    return RETRAK_VERSION;
}

void retrak_console_stdout(void* /*context*/, const char* text, size_t length) {
    if (text == nullptr) {
        return;
    }
    std::fwrite(text, 1, length, stdout);
}

void retrak_result_free(retrak_result* result) {
    if (result == nullptr) {
        return;
    }
    // Kept aside because the reset below overwrites struct_size along with everything else.
    const uint32_t size = result->struct_size;
    if (RETRAK_HOLDS(result, reason) && result->reason != no_reason) {
        std::free(result->reason);
    }
    if (RETRAK_HOLDS(result, detail) && result->detail != no_reason) {
        std::free(result->detail);
    }
    if (RETRAK_HOLDS(result, shrunk_samples)) {
        std::free(result->shrunk_samples);
    }
    if (RETRAK_HOLDS(result, changes)) {
        std::free(result->changes);
    }
    // Resetting the record drops the freed pointers, and no more than size bytes are written, as
    // the caller's record may be shorter. The restored struct_size then lets the same record serve
    // another call.
    retrak_result empty;
    retrak_result_init(&empty);
    std::memcpy(result, &empty, size < sizeof empty ? size : sizeof empty);
    result->struct_size = size;
}

// Releases what the calls return outside the result record: outputs, pieces and allocated names.
// Going through the library pairs its malloc with the free of the same C runtime.
void retrak_free(void* memory) {
    std::free(memory);
}

// The unguarded functions may throw and do not check their pointers, so they are reached through
// the entries below, which do both jobs.
static int unguarded_convert_file(const char* input_name, const char* output_name,
                                  const retrak_options* options, retrak_result* result) {
    return finish(retrak::core::convert_file(input_name, output_name, core_options(options)),
                  result);
}

static int unguarded_convert_buffer(const char* name, const void* data, size_t size,
                                    uint8_t** output, size_t* output_size,
                                    const retrak_options* options, retrak_result* result) {
    std::vector<uint8_t> bytes;
    retrak::Result converted = retrak::core::convert_buffer(name, static_cast<const uint8_t*>(data),
                                                            size, bytes, core_options(options));
    // On any other status the output is left as the entry set it, null and 0, and the result alone
    // tells what happened.
    if (converted.status == 0) {
        *output = copy_out(bytes);
        // The conversion succeeded but its bytes cannot be delivered, so the call reports a
        // refusal with status 1 in place of the converted result. output_size is still 0 then.
        if (*output == nullptr) {
            return refuse(options, "Error allocating memory.", result);
        }
        *output_size = bytes.size();
    }
    return finish(converted, result);
}

static int unguarded_convert_head(const char* name, const void* data, size_t held, uint64_t size,
                                  uint8_t** output, size_t* output_size, retrak_piece** pieces,
                                  size_t* piece_count, const retrak_options* options,
                                  retrak_result* result) {
    std::vector<uint8_t> bytes;
    std::vector<retrak::InputPiece> core_pieces;
    retrak::Result converted =
        retrak::core::convert_head(name, static_cast<const uint8_t*>(data), held, size, bytes,
                                   core_pieces, core_options(options));
    if (converted.status == 0) {
        std::vector<retrak_piece> c_pieces;
        c_pieces.reserve(core_pieces.size());
        // Translated field by field, so the core's piece and the C one need not share a layout.
        for (const retrak::InputPiece& piece : core_pieces) {
            c_pieces.push_back({piece.output_position, piece.input_position, piece.count});
        }
        *output = copy_out(bytes);
        *pieces = copy_out(c_pieces);
        // The caller gets both arrays or neither. Whichever malloc succeeded is undone, free
        // ignoring the null one, and both pointers are cleared so that the caller cannot free them
        // a second time.
        if (*output == nullptr || *pieces == nullptr) {
            std::free(*output);
            std::free(*pieces);
            *output = nullptr;
            *pieces = nullptr;
            return refuse(options, "Error allocating memory.", result);
        }
        *output_size = bytes.size();
        *piece_count = c_pieces.size();
    }
    return finish(converted, result);
}

static size_t unguarded_output_name(const char* input_name, char* buffer, size_t buffer_size) {
    return copy_cut_to_fit(retrak::core::output_name_for(input_name), buffer, buffer_size);
}

static char* unguarded_output_name_alloc(const char* input_name) {
    const std::string name = retrak::core::output_name_for(input_name);
    // The extra byte is for the terminator, which the memcpy below brings along from c_str.
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, name.c_str(), name.size() + 1);
    }
    return copy;
}

const char* retrak_change_name(uint32_t kind) {
    return change_name(kind);
}

// A null change gives the empty sentence: the buffer, if there is one, becomes "" and the return
// is 0. As with retrak_output_name, the length returned leaves out the terminator.
size_t retrak_describe_change(const retrak_change* change, char* buffer, size_t buffer_size) {
    std::string sentence;
    if (change != nullptr) {
        try {
            sentence = describe_change(retrak::Change{change->kind, change->plays_differently != 0,
                                                      change->count, change->pattern, change->row,
                                                      change->channel, change->sample});
        } catch (const std::bad_alloc&) {
            // Running out of memory also ends as the empty sentence; copy_cut_to_fit allocates
            // nothing, so it still works afterwards.
            sentence.clear();
        }
    }
    return copy_cut_to_fit(sentence, buffer, buffer_size);
}

void retrak_remove_partial_outputs_on_interrupt(void (*first)(void)) {
    try {
        retrak::core::remove_partial_outputs_on_interrupt(first);
    } catch (...) {
        // Nothing to report it by: the handler is then not set.
    }
}

// The entries: every pointer checked before the work above, which may take them as given, and
// nothing thrown past them.

int retrak_convert_file(const char* input_name, const char* output_name,
                        const retrak_options* options, retrak_result* result) {
    // When both names are missing, the input is the one reported.
    if (input_name == nullptr || output_name == nullptr) {
        return refuse(options, input_name == nullptr ? "no input name" : "no output name", result);
    }
    // Capturing by reference is sound because guarded runs the lambda before it returns, while the
    // parameters are still alive.
    return guarded(options, result, [&] {
        return unguarded_convert_file(input_name, output_name, options, result);
    });
}

int retrak_convert_buffer(const char* name, const void* data, size_t size, uint8_t** output,
                          size_t* output_size, const retrak_options* options,
                          retrak_result* result) {
    // Cleared before the first check that can refuse, so a failed call leaves null and 0 instead
    // of whatever the caller's variables held.
    if (output != nullptr) {
        *output = nullptr;
    }
    if (output_size != nullptr) {
        *output_size = 0;
    }
    if (output == nullptr || output_size == nullptr) {
        return refuse(options, "no place for the output", result);
    }
    // Null with a size of 0 is the empty input and goes on to the conversion; null with a size has
    // nothing to read.
    if (data == nullptr && size != 0) {
        return refuse(options, "no input data", result);
    }
    return guarded(options, result, [&] {
        return unguarded_convert_buffer(name_or_none(name), data_or_empty(data), size, output,
                                        output_size, options, result);
    });
}

int retrak_convert_head(const char* name, const void* data, size_t held, uint64_t size,
                        uint8_t** output, size_t* output_size, retrak_piece** pieces,
                        size_t* piece_count, const retrak_options* options, retrak_result* result) {
    // All four places are cleared before they are checked together, so even when one of them is
    // missing the others are left in a defined state.
    if (output != nullptr) {
        *output = nullptr;
    }
    if (output_size != nullptr) {
        *output_size = 0;
    }
    if (pieces != nullptr) {
        *pieces = nullptr;
    }
    if (piece_count != nullptr) {
        *piece_count = 0;
    }
    if (output == nullptr || output_size == nullptr || pieces == nullptr ||
        piece_count == nullptr) {
        return refuse(options, "no place for the output", result);
    }
    // The test is on held, the length of what data points to, and not on size: null data is
    // accepted with nothing held, whatever size says.
    if (data == nullptr && held != 0) {
        return refuse(options, "no input data", result);
    }
    return guarded(options, result, [&] {
        return unguarded_convert_head(name_or_none(name), data_or_empty(data), held, size, output,
                                      output_size, pieces, piece_count, options, result);
    });
}

size_t retrak_output_name(const char* input_name, char* buffer, size_t buffer_size) {
    // With the size forced to 0 for a null buffer, the tests on buffer_size below are enough to
    // guard the writes.
    if (buffer == nullptr) {
        buffer_size = 0;
    }
    if (input_name == nullptr) {
        if (buffer_size != 0) {
            buffer[0] = 0;
        }
        return 0;
    }
    try {
        return unguarded_output_name(input_name, buffer, buffer_size);
    } catch (...) {
        // An exception leaves the same answer as a missing name: an empty text, where there is
        // room for one, and 0.
        if (buffer_size != 0) {
            buffer[0] = 0;
        }
        return 0;
    }
}

// Null stands for a missing name as well as for any failure, whether malloc returned null or the
// core threw. A name returned is the caller's, to release with retrak_free.
char* retrak_output_name_alloc(const char* input_name) {
    if (input_name == nullptr) {
        return nullptr;
    }
    try {
        return unguarded_output_name_alloc(input_name);
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
