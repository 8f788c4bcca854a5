// libFuzzer target: arbitrary bytes converted as an MTM input, once without and once with -r.
//
// A refusal or a failed allocation ends a conversion with a thrown failure carrying the line the
// user would see; those are ordinary outcomes, and must carry a message.
// Everything else is a finding: a sanitizer report, a hang, or a finished conversion whose
// output does not hold together (size, paragraph alignment, pointers into the file).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "converter_state.h"
#include "fuzz_checks.h"
#include "fuzz_plan.h"
#include "mtm/mtm_records.h"
#include "s3m/downsample.h"
#include "s3m/s3m_layout.h"
#include "s3m/s3m_writer.h"
#include "support/bytes.h"
#include "support/failure.h"

namespace {

using fuzz_plan::Plan;
using fuzz_plan::plan_runs;

using fuzz_checks::check;

uint32_t u16_in_file(int fd, uint64_t offset) {
    uint8_t bytes[2] = {};
    check(pread(fd, bytes, 2, static_cast<off_t>(offset)) == 2, "pointer table readable");
    return read_u16le(bytes);
}

// What every finished conversion promises about its file, read back from the bytes written.
void check_output(FILE* output, uint64_t counted_size) {
    check(std::fflush(output) == 0 && std::ferror(output) == 0, "output written cleanly");
    const int fd = fileno(output);
    const off_t size = lseek(fd, 0, SEEK_END);
    check(size >= 0 && static_cast<uint64_t>(size) == counted_size, "size equals position");
    check(counted_size % 16 == 0, "size is a multiple of 16");
    check(counted_size >= 96, "header written");

    const uint32_t order_count = u16_in_file(fd, 32);
    const uint32_t sample_count = u16_in_file(fd, 34);
    const uint32_t pattern_count = u16_in_file(fd, 36);
    const uint64_t pointers = 96 + uint64_t{order_count};
    for (uint32_t s = 0; s < sample_count; ++s) {
        const uint64_t header = uint64_t{u16_in_file(fd, pointers + 2 * s)} * 16;
        check(header + 80 <= counted_size, "sample header inside the file");
        uint8_t bytes[80] = {};
        check(pread(fd, bytes, sizeof bytes, static_cast<off_t>(header)) == 80,
              "sample header readable");
        const uint64_t data = ((uint64_t{bytes[13]} << 16) | read_u16le(bytes + 14)) * 16;
        const uint64_t length = read_u32le(bytes + 16);
        check(length == 0 || data + length <= counted_size, "sample data inside the file");
    }
    for (uint32_t p = 0; p < pattern_count; ++p) {
        const uint64_t start = uint64_t{u16_in_file(fd, pointers + 2 * (sample_count + p))} * 16;
        check(start + 2 <= counted_size, "pattern inside the file");
        check(start + u16_in_file(fd, start) <= counted_size, "packed pattern inside the file");
    }
}

// Both streams are opened once and emptied before every run, so nothing piles up across
// millions of iterations. They are real files, as for a user: seeks past the end and short
// reads behave as they do on disk.
FILE* reusable_file() {
    FILE* file = std::tmpfile();
    if (file == nullptr) {
        std::perror("tmpfile");
        std::abort();
    }
    return file;
}

void empty_file(FILE* file) {
    std::fflush(file);
    check(ftruncate(fileno(file), 0) == 0, "temporary file emptied");
    std::rewind(file);
}

// The console is formatted as for a user, into a sink that only counts: a null sink would let
// the formatting be skipped.
void count_console(void* context, const char* /*text*/, size_t length) {
    *static_cast<uint64_t*>(context) += length;
}

void convert_once(FILE* input, FILE* output, bool resample_large) {
    empty_file(output);
    static uint64_t console_bytes = 0;
    ConverterState state;
    state.console = retrak::ConsoleSink{count_console, &console_bytes};
    state.input.file = input;
    state.output.file = output;
    state.resample_large = resample_large;
    try {
        convert_mtm(state);
    } catch (const ConversionFailure& failure) {
        check(!failure.message.empty() && failure.message.back() == '\n',
              "a refused run says why in one line");
        return;
    }
    check_output(output, state.output.position);
}

// Covered: everything a kept input exercises.
void convert_input(const uint8_t* data, size_t size, const Plan& plan) {
    static FILE* const input = reusable_file();
    static FILE* const output = reusable_file();
    empty_file(input);
    if (size != 0) {
        check(std::fwrite(data, 1, size, input) == size, "input staged");
    }
    std::fflush(input);
    if (plan.plain) {
        convert_once(input, output, false);
    }
    if (plan.shrunk) {
        convert_once(input, output, true);
    }
}

}  // namespace

// Not covered itself, so a skipped input reaches no instrumented code at all and shows no
// feature that could earn it a place in the corpus. Newer libFuzzers also keep an input out
// when the target returns -1; this one (clang 14) ignores that, so the -1 is only a courtesy.
extern "C" RETRAK_NOT_COVERED int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Plan plan = plan_runs(data, size);
    if (!plan.plain && !plan.shrunk) {
        return -1;
    }
    convert_input(data, size, plan);
    return 0;
}
