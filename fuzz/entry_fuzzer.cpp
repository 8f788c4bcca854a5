// libFuzzer target for the entry points a caller uses: format detection, then the same bytes
// converted from a file (the driver: temporary output, renamed into place), from memory, and
// from a head of them with the samples left as pieces, without and with -r, the console
// formatted into a sink that counts what it is given.
//
// Beyond the sanitizers, a finding is any disagreement: the memory conversion must give the
// file's bytes and result; the head conversion, its pieces put back, the same, unless it says
// it needs the whole input; a failure must say why, leave no output and no output file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/format_detection.h"
#include "fuzz_checks.h"
#include "fuzz_plan.h"
#include "retrak.hpp"
#include "support/streams.h"

namespace {

using fuzz_checks::check;

struct ConsoleCount {
    uint64_t writes = 0;
    uint64_t bytes = 0;
};

// Every piece of console text is whole: not empty, no zero byte inside.
void count_console(void* context, const char* text, size_t length) {
    check(text != nullptr && length != 0, "console text given");
    check(std::memchr(text, 0, length) == nullptr, "console text holds no zero byte");
    auto* count = static_cast<ConsoleCount*>(context);
    ++count->writes;
    count->bytes += length;
}

// A folder of the process's own, made once, holding the input and output files; removed when
// the fuzzer ends.
char work_folder_name[] = "/tmp/retrak-entry-fuzz-XXXXXX";

void remove_work_folder() {
    for (const char* file : {"/in.mtm", "/out.s3m"}) {
        unlink((std::string(work_folder_name) + file).c_str());
    }
    rmdir(work_folder_name);
}

const std::string& work_folder() {
    static const std::string folder = [] {
        check(mkdtemp(work_folder_name) != nullptr, "work folder made");
        std::atexit(remove_work_folder);
        return std::string(work_folder_name);
    }();
    return folder;
}

std::vector<uint8_t> read_whole(const std::string& name) {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(name.c_str(), "rb");
    check(file != nullptr, "output file readable");
    uint8_t buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) != 0;) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(file);
    return bytes;
}

void expect_same_result(const retrak::Result& a, const retrak::Result& b, const char* what) {
    check(a.status == b.status, what);
    check(a.reason == b.reason, what);
    check(a.song_name == b.song_name, what);
    check(a.pattern_count == b.pattern_count && a.sample_count == b.sample_count &&
              a.order_count == b.order_count,
          what);
    check(a.input_bytes == b.input_bytes && a.output_bytes == b.output_bytes, what);
    check(a.shrunk_samples == b.shrunk_samples, what);
}

void convert_every_way(const uint8_t* data, size_t size, const std::string& input, bool shrink,
                       bool known) {
    const std::string output = work_folder() + "/out.s3m";
    unlink(output.c_str());
    ConsoleCount file_console;
    ConsoleCount memory_console;
    retrak::Options options;
    options.shrink_long_samples = shrink;

    options.console = retrak::ConsoleSink{count_console, &file_console};
    const retrak::Result from_file = retrak::convert_file(input, output, options);
    check(file_console.writes != 0, "a file conversion prints something");
    if (from_file.input_bytes != size) {
        std::fprintf(stderr, "file conversion: status %d, %llu input bytes of %zu: %s\n",
                     from_file.status, static_cast<unsigned long long>(from_file.input_bytes), size,
                     from_file.reason.c_str());
    }
    check(from_file.input_bytes == size, "input bytes are the file's size");

    options.console = retrak::ConsoleSink{count_console, &memory_console};
    std::vector<uint8_t> memory(7, 0xEE);  // leftovers it must not keep
    const retrak::Result from_memory = retrak::convert_buffer(input, data, size, memory, options);
    expect_same_result(from_memory, from_file, "memory and file results agree");
    check(known || from_file.status == 1, "an input of no known format is refused");
    if (from_file.status == 0) {
        check(from_memory.output_bytes == memory.size(), "memory output as long as counted");
        check(read_whole(output) == memory, "memory output equals the file");
    } else {
        check(!from_file.reason.empty(), "a failure says why");
        check(memory.empty(), "a failed memory conversion leaves no output");
        check(access(output.c_str(), F_OK) != 0, "a failed file conversion leaves no file");
    }

    // Held: a part of the input chosen by its last byte, from none of it to all of it.
    const size_t held = size == 0 ? 0 : size * data[size - 1] / 255;
    std::vector<uint8_t> rest(3, 0xEE);
    std::vector<retrak::InputPiece> pieces(2, retrak::InputPiece{1, 2, 3});
    options.console = retrak::null_sink();
    const retrak::Result from_head =
        retrak::convert_head(input, data, held, size, rest, pieces, options);
    if (from_head.needs_whole_input) {
        check(from_head.status == 1 && rest.empty() && pieces.empty(),
              "a head conversion that needs the whole input leaves nothing");
        return;
    }
    expect_same_result(from_head, from_memory, "head and memory results agree");
    if (from_head.status != 0) {
        check(rest.empty() && pieces.empty(), "a failed head conversion leaves nothing");
        return;
    }
    std::vector<fuzz_checks::PlacedBytes> placed;
    for (const retrak::InputPiece& piece : pieces) {
        check(piece.count != 0 && piece.input_position + piece.count <= size,
              "pieces inside the input");
        placed.push_back({piece.output_position, data + piece.input_position, piece.count});
    }
    check(fuzz_checks::put_back(rest, placed) == memory,
          "pieces put back give the whole conversion");
}

}  // namespace

extern "C" RETRAK_NOT_COVERED int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz_plan::Plan plan = fuzz_plan::plan_runs(data, size);
    if (!plan.plain && !plan.shrunk) {
        return -1;
    }
    InputStream memory_input;
    memory_input.data = data;
    memory_input.size = size;
    const bool known = detect_format(memory_input) != FORMAT_NONE;

    const std::string input = work_folder() + "/in.mtm";
    FILE* file = std::fopen(input.c_str(), "wb");
    check(file != nullptr && (size == 0 || std::fwrite(data, 1, size, file) == size) &&
              std::fclose(file) == 0,
          "input staged");
    if (plan.plain) {
        convert_every_way(data, size, input, false, known);
    }
    if (plan.shrunk) {
        convert_every_way(data, size, input, true, known);
    }
    return 0;
}
