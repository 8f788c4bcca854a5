// Paths a conversion rarely takes: cells whose effect has no S3M counterpart, and the system
// resources a conversion borrows (the free-memory query's file, the pipe and mapped windows of a
// long sample's copy), which must all be given back and whose failure must not change the
// result, and the copy inside the kernel under the faults it may meet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "convert_helpers.h"
#include "driver/driver.h"
#include "driver/output_file.h"
#include "retrak.hpp"
#include "support/platform.h"
#include "support/posix_io.h"

namespace {

namespace fs = std::filesystem;

// A cell whose effect translates to nothing and that has no note, instrument or volume packs
// to no byte at all, in channel 0 (whose entry byte would read as a row's end) and elsewhere.
TEST(SilentCells, AddNoByteToThePackedPattern) {
    MtmSong song;
    song.tracks = {make_track({{0, {0, 0, 8, 0x40}},      // pan: no S3M command
                               {1, {0, 0, 0xE, 0x00}},    // E00 filter
                               {2, {0, 0, 0xE, 0x30}}}),  // E30 glissando control
                   make_track({{0, {0, 0, 0xE, 0x00}},
                               {1, {0, 0, 0xE, 0x30}},
                               {2, {0, 0, 8, 0x80}},
                               {3, {24, 1, 0, 0}}})};  // then one real entry
    song.patterns = {make_pattern({1, 0, 0, 0, 0, 2})};
    const std::vector<uint8_t> s3m = convert_song(song).output;
    const size_t start = pattern_offset(s3m, 0);
    std::vector<uint8_t> expected(2 + 64 + 3, 0);  // every row ends at once ...
    expected[0] = static_cast<uint8_t>(expected.size());
    expected[2 + 3] = 0x20 | 5;  // ... but row 3: channel 5's note and instrument
    expected[2 + 4] = 0x40;      // C-4 as S3M writes it
    expected[2 + 5] = 1;
    EXPECT_EQ(std::vector<uint8_t>(s3m.begin() + static_cast<long>(start),
                                   s3m.begin() + static_cast<long>(start + expected.size())),
              expected);
}

size_t open_descriptors() {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Lines of this process's memory map that name the file.
size_t mappings_of(const fs::path& file) {
    std::ifstream maps("/proc/self/maps");
    size_t count = 0;
    for (std::string line; std::getline(maps, line);) {
        count += line.find(file.string()) != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST(Resources, FreeMemoryQueryClosesWhatItOpens) {
    const size_t before = open_descriptors();
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(query_free_memory(), 0u);
    }
    EXPECT_EQ(open_descriptors(), before);
}

// Without a descriptor to spare the query cannot read what it reports: the banner then says
// 0K free. The driver runs in a child, whose descriptor limit the test may lower once its
// standard output is a pipe.
TEST(Resources, BannerSaysZeroFreeWhenTheMemoryQueryFails) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        const int lowest_free = open("/dev/null", O_RDONLY);
        close(lowest_free);
        const rlimit descriptors{static_cast<rlim_t>(lowest_free),
                                 static_cast<rlim_t>(lowest_free)};
        setrlimit(RLIMIT_NOFILE, &descriptors);
        char program[] = "retrak";
        char* argv[] = {program, nullptr};
        const int status = run_driver(1, argv);
        std::fflush(stdout);
        _exit(status);
    }
    close(ends[1]);
    const std::string shown = read_until_end(ends[0]);
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_TRUE(shown.starts_with(" Re-Trak v1 - A Lumtra release coded by Quibb.  0K free.\n"))
        << shown;
}

long refusing_kernel_copy(int /*in*/, int64_t* /*in_offset*/, int /*out*/, size_t /*count*/) {
    errno = EXDEV;
    return -1;
}

// A sample over several rounds of the copy, spliced through a pipe or, where the kernel cannot
// copy, from mapping windows: when the conversion returns, no window of the input is still
// mapped and no descriptor (the pipe's included) is left open.
TEST(Resources, LongSampleCopyUnmapsEveryWindow) {
    std::string pattern = (fs::temp_directory_path() / "retrak-resources-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    MtmSong song;
    song.samples = {{.name = "long", .data = std::vector<uint8_t>(5 << 20, 0x5A)},
                    {.name = "next", .data = std::vector<uint8_t>(300000, 0xA5)}};
    ASSERT_TRUE(write_mtm_file((dir / "long.mtm").string(), song));
    for (const bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "kernel copy" : "mapped copy");
        const KernelCopy system_copy = kernel ? nullptr : replace_kernel_copy(refusing_kernel_copy);
        const size_t descriptors = open_descriptors();
        const retrak::Result result =
            retrak::convert_file((dir / "long.mtm").string(), (dir / "long.s3m").string(), {});
        if (!kernel) {
            replace_kernel_copy(system_copy);
        }
        EXPECT_EQ(result.status, 0) << result.reason;
        EXPECT_GT(result.output_bytes, uint64_t{5} << 20);
        EXPECT_EQ(mappings_of(dir / "long.mtm"), 0u);
        EXPECT_EQ(open_descriptors(), descriptors);
    }
    fs::remove_all(dir);
}

// A scratch folder of the test's own, removed with everything in it.
struct ScratchFolder {
    fs::path path;
    explicit ScratchFolder(const char* name) {
        std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The kernel copy acted out with pread and write, under the faults a real one meets. Each
// field is one fault; a case sets the ones it is about.
struct ActedCopy {
    int refuse_with = 0;        // errno of every call ...
    uint64_t refuse_after = 0;  // ... once this many bytes went through
    size_t most = SIZE_MAX;     // bytes one call copies at most (a short copy)
    bool interrupt = false;     // every other call fails with EINTR before copying
    bool end_early = false;     // reports the input's end after its first call
    uint64_t calls = 0;
    uint64_t copied = 0;
};
ActedCopy acted;

long acted_kernel_copy(int in, int64_t* in_offset, int out, size_t count) {
    ++acted.calls;
    if (acted.interrupt && acted.calls % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    if (acted.end_early && acted.calls > 1) {
        return 0;
    }
    if (acted.refuse_with != 0 && acted.copied >= acted.refuse_after) {
        errno = acted.refuse_with;
        return -1;
    }
    std::vector<uint8_t> bytes(std::min(count, acted.most));
    const ssize_t got = pread(in, bytes.data(), bytes.size(), static_cast<off_t>(*in_offset));
    if (got <= 0) {
        return got;
    }
    const ssize_t put = write(out, bytes.data(), static_cast<size_t>(got));
    if (put > 0) {
        *in_offset += put;
        acted.copied += static_cast<uint64_t>(put);
    }
    return put;
}

// Whatever the kernel copy does (refuses at once or half-way, is interrupted, copies a little
// at a time, ends before the file does) the file is byte for byte the conversion in memory,
// the same size reported, for a whole song and for one cut inside its long sample, whose
// missing tail reads as zeros.
TEST(KernelCopy, EveryFaultGivesTheSameFile) {
    const ScratchFolder folder("retrak-kernel-copy");
    ASSERT_FALSE(folder.path.empty());
    MtmSong song;
    song.samples = {{.name = "short", .data = distinct_bytes(9000, 1)},
                    {.name = "middle", .data = distinct_bytes(300001, 2)},
                    {.name = "long", .data = distinct_bytes((3 << 20) + 4099, 3)},
                    {.name = "last", .data = distinct_bytes(77, 4)}};
    const std::vector<uint8_t> whole = mtm_bytes(song);
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - (1 << 20));

    struct Case {
        const char* what;
        ActedCopy copy;
    };
    const Case cases[] = {
        {"other file system", {.refuse_with = EXDEV}},
        {"no such call", {.refuse_with = ENOSYS}},
        {"not supported", {.refuse_with = EOPNOTSUPP}},
        {"pipe or device", {.refuse_with = EINVAL}},
        {"refused half-way", {.refuse_with = EXDEV, .refuse_after = 150000, .most = 65536}},
        {"write failing half-way", {.refuse_with = EIO, .refuse_after = 1 << 20, .most = 65536}},
        {"short copies", {.most = 4099}},
        {"interrupted", {.interrupt = true}},
        {"interrupted short copies", {.most = 65536, .interrupt = true}},
        {"ends before the file does", {.end_early = true}},
    };
    for (const std::vector<uint8_t>* input : {&whole, &cut}) {
        std::vector<uint8_t> from_memory;
        ASSERT_EQ(retrak::convert_buffer("song.mtm", input->data(), input->size(), from_memory, {})
                      .status,
                  0);
        const fs::path input_path = folder.path / "song.mtm";
        const fs::path output_path = folder.path / "song.s3m";
        {
            std::ofstream file(input_path, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(input->data()),
                       static_cast<std::streamsize>(input->size()));
        }
        // Without a stand-in: the system's own copy.
        retrak::Result result = retrak::convert_file(input_path.string(), output_path.string(), {});
        EXPECT_EQ(result.status, 0) << result.reason;
        EXPECT_TRUE(read_file(output_path.string()) == from_memory) << "system copy";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (input == &cut ? ", cut input" : ", whole input"));
            acted = c.copy;
            const KernelCopy system_copy = replace_kernel_copy(acted_kernel_copy);
            result = retrak::convert_file(input_path.string(), output_path.string(), {});
            replace_kernel_copy(system_copy);
            EXPECT_EQ(result.status, 0) << result.reason;
            EXPECT_EQ(result.output_bytes, from_memory.size());
            EXPECT_TRUE(read_file(output_path.string()) == from_memory);
            EXPECT_GT(acted.calls, 0u);
        }
    }
}

// With -r the long samples are shrunk from the chunk and never copied by the kernel; the rest
// still are.
TEST(KernelCopy, ShrunkSamplesAreNotCopied) {
    const ScratchFolder folder("retrak-kernel-copy-r");
    ASSERT_FALSE(folder.path.empty());
    MtmSong song;
    song.samples = {{.name = "long", .data = distinct_bytes(300000, 5)}};
    ASSERT_TRUE(write_mtm_file((folder.path / "song.mtm").string(), song));
    retrak::Options options;
    options.shrink_long_samples = true;
    acted = ActedCopy{};
    const KernelCopy system_copy = replace_kernel_copy(acted_kernel_copy);
    const retrak::Result shrunk = retrak::convert_file(
        (folder.path / "song.mtm").string(), (folder.path / "song.s3m").string(), options);
    const uint64_t calls_shrunk = acted.calls;
    const retrak::Result plain = retrak::convert_file((folder.path / "song.mtm").string(),
                                                      (folder.path / "song.s3m").string(), {});
    replace_kernel_copy(system_copy);
    EXPECT_EQ(shrunk.status, 0);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(calls_shrunk, 0u);
    EXPECT_GT(acted.calls, 0u);
}

// A conversion that runs while another one does (as retrak-batch's workers do) reads its
// short samples into a buffer instead of mapping the input: the files are byte for byte the
// conversion in memory all the same, for a whole song and for one cut inside a short sample.
// The second conversion runs inside the first, once the first has its output.
struct Beside {
    fs::path input, output;
    retrak::Result result;
    bool ran = false;
};
Beside beside;

void convert_beside() {
    if (!beside.ran) {
        beside.ran = true;
        beside.result = retrak::convert_file(beside.input.string(), beside.output.string(), {});
    }
}

TEST(GatheredWrites, ConversionsBesideOthersGiveTheSameFiles) {
    const ScratchFolder folder("retrak-gathered");
    ASSERT_FALSE(folder.path.empty());
    MtmSong song;
    // Shorter and longer than the buffer, one past the mapped copies' limit, one odd length.
    song.samples = {{.name = "short", .data = distinct_bytes(9000, 1)},
                    {.name = "buffer and more", .data = distinct_bytes(70001, 2)},
                    {.name = "two buffers", .data = distinct_bytes(200000, 3)},
                    {.name = "kernel", .data = distinct_bytes(300001, 4)},
                    {.name = "last", .data = distinct_bytes(77, 5)}};
    const std::vector<uint8_t> whole = mtm_bytes(song);
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - 300001 - 77 - 100000);
    for (const std::vector<uint8_t>* input : {&whole, &cut}) {
        SCOPED_TRACE(input == &cut ? "cut input" : "whole input");
        std::vector<uint8_t> from_memory;
        ASSERT_EQ(retrak::convert_buffer("song.mtm", input->data(), input->size(), from_memory, {})
                      .status,
                  0);
        for (const char* name : {"first.mtm", "second.mtm"}) {
            std::ofstream file(folder.path / name, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(input->data()),
                       static_cast<std::streamsize>(input->size()));
        }
        beside = Beside{folder.path / "second.mtm", folder.path / "second.s3m", {}, false};
        after_creating_temporary_output = convert_beside;
        const retrak::Result first = retrak::convert_file((folder.path / "first.mtm").string(),
                                                          (folder.path / "first.s3m").string(), {});
        after_creating_temporary_output = nullptr;
        ASSERT_TRUE(beside.ran);
        EXPECT_EQ(first.status, 0) << first.reason;
        EXPECT_EQ(beside.result.status, 0) << beside.result.reason;
        EXPECT_EQ(beside.result.output_bytes, from_memory.size());
        EXPECT_TRUE(read_file((folder.path / "first.s3m").string()) == from_memory);
        EXPECT_TRUE(read_file((folder.path / "second.s3m").string()) == from_memory);
    }
}

// An input cut short by another program while it converts (here once its output exists, so
// before its patterns and samples are read) reads as zeros past its new end, as a file that
// was short all along: no fault, and the file converted from the bytes it kept. Short samples
// gathered from a mapping of what is no longer there are read again, as zeros.
fs::path shrinking_input;
uintmax_t shrunk_to = 0;
void cut_the_input() {
    fs::resize_file(shrinking_input, shrunk_to);
}

TEST(GatheredWrites, AnInputCutWhileItConvertsReadsAsZeros) {
    const ScratchFolder folder("retrak-shrinking");
    ASSERT_FALSE(folder.path.empty());
    MtmSong song;
    song.samples = {{.name = "kept", .data = distinct_bytes(9000, 1)},
                    {.name = "cut inside", .data = distinct_bytes(20000, 2)},
                    {.name = "gone", .data = distinct_bytes(30000, 3)}};
    const std::vector<uint8_t> whole = mtm_bytes(song);
    shrinking_input = folder.path / "song.mtm";
    shrunk_to = whole.size() - 30000 - 12345;
    const std::vector<uint8_t> kept(whole.begin(), whole.begin() + static_cast<long>(shrunk_to));
    std::vector<uint8_t> from_memory;
    ASSERT_EQ(retrak::convert_buffer("song.mtm", kept.data(), kept.size(), from_memory, {}).status,
              0);
    {
        std::ofstream file(shrinking_input, std::ios::binary);
        file.write(reinterpret_cast<const char*>(whole.data()),
                   static_cast<std::streamsize>(whole.size()));
    }
    after_creating_temporary_output = cut_the_input;
    const retrak::Result result =
        retrak::convert_file(shrinking_input.string(), (folder.path / "song.s3m").string(), {});
    after_creating_temporary_output = nullptr;
    EXPECT_EQ(result.status, 0) << result.reason;
    EXPECT_EQ(result.output_bytes, from_memory.size());
    EXPECT_TRUE(read_file((folder.path / "song.s3m").string()) == from_memory);
}

// The system's copy itself, straight: behind bytes still buffered in the output, with the
// input's offset and the output's position alike or unlike within a page, into a pipe, and
// past the input's end (it stops there).
TEST(KernelCopy, CopiesBehindBufferedBytesWhereverTheyLie) {
    const ScratchFolder folder("retrak-kernel-copy-direct");
    ASSERT_FALSE(folder.path.empty());
    const std::vector<uint8_t> source = distinct_bytes(3 << 20, 6);
    const fs::path input_path = folder.path / "in.bin";
    {
        std::ofstream file(input_path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(source.data()),
                   static_cast<std::streamsize>(source.size()));
    }
    struct Case {
        const char* what;
        uint64_t from, count;
        size_t buffered;  // bytes written through the output's buffer first
        bool into_pipe;
    };
    const Case cases[] = {
        {"alike within a page", 4096 + 100, (2 << 20) + 5, 100, false},
        {"unlike within a page", 5000, (2 << 20) + 5, 16, false},
        {"short", 12345, 1000, 3, false},
        {"past the input's end", (3 << 20) - 70000, 100000, 7, false},
        {"into a pipe", 777, (1 << 20) + 3, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FILE* in = std::fopen(input_path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        const fs::path output_path = folder.path / "out.bin";
        fs::remove(output_path);
        std::vector<uint8_t> piped;
        std::thread reader;
        FILE* out = nullptr;
        if (c.into_pipe) {
            ASSERT_EQ(mkfifo(output_path.c_str(), 0600), 0);
            reader = std::thread([&] { piped = read_file(output_path.string()); });
        }
        out = std::fopen(output_path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::vector<uint8_t> prefix(c.buffered, 0xEE);
        std::fwrite(prefix.data(), 1, prefix.size(), out);
        const uint64_t copied = copy_file_bytes(in, c.from, out, c.count);
        std::fclose(out);
        std::fclose(in);
        if (reader.joinable()) {
            reader.join();
        }
        const uint64_t expected_count = std::min<uint64_t>(c.count, source.size() - c.from);
        EXPECT_EQ(copied, expected_count);
        std::vector<uint8_t> expected = prefix;
        expected.insert(expected.end(), source.begin() + static_cast<long>(c.from),
                        source.begin() + static_cast<long>(c.from + expected_count));
        EXPECT_TRUE((c.into_pipe ? piped : read_file(output_path.string())) == expected);
    }
}

// The input cut short while the system copies it (between the look at its size and the copy):
// the copy through the pipe meets the new end, stops there and says how far it got, rather
// than asking for more for ever. In a child, which an alarm ends should it not stop.
KernelCopy system_kernel_copy_saved = nullptr;
long truncating_kernel_copy(int in, int64_t* in_offset, int out, size_t count) {
    if (ftruncate(in, 1 << 20) != 0) {
        return -1;
    }
    return system_kernel_copy_saved(in, in_offset, out, count);
}

TEST(KernelCopy, AnInputThatEndsDuringTheCopyStopsIt) {
    const ScratchFolder folder("retrak-kernel-copy-cut");
    ASSERT_FALSE(folder.path.empty());
    const std::vector<uint8_t> source = distinct_bytes(3 << 20, 8);
    const fs::path input_path = folder.path / "in.bin";
    const fs::path output_path = folder.path / "out.bin";
    // Offsets unlike within a page: the copy goes through the pipe.
    const uint64_t from = 5000;
    const std::vector<uint8_t> prefix(16, 0xEE);
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        write_mtm_file(input_path.string(), source);
        FILE* in = std::fopen(input_path.c_str(), "r+b");
        FILE* out = std::fopen(output_path.c_str(), "wb");
        if (in == nullptr || out == nullptr) {
            _exit(2);
        }
        std::fwrite(prefix.data(), 1, prefix.size(), out);
        system_kernel_copy_saved = replace_kernel_copy(truncating_kernel_copy);
        const uint64_t copied = copy_file_bytes(in, from, out, 2 << 20);
        std::fclose(out);
        std::fclose(in);
        _exit(copied == (1 << 20) - from ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the copy did not stop: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<uint8_t> expected = prefix;
    expected.insert(expected.end(), source.begin() + from, source.begin() + (1 << 20));
    EXPECT_TRUE(read_file(output_path.string()) == expected);
}

// A write cut short by the file size limit counts the bytes it did write: the copy says how
// many reached the file, by the kernel and by the mapping alike, and those bytes are the
// input's.
TEST(KernelCopy, AShortWriteCountsWhatItWrote) {
    const ScratchFolder folder("retrak-short-write");
    ASSERT_FALSE(folder.path.empty());
    const std::vector<uint8_t> source = distinct_bytes(3 << 20, 9);
    const fs::path input_path = folder.path / "in.bin";
    write_mtm_file(input_path.string(), source);
    constexpr off_t LIMIT = (1 << 20) + 12345;
    const std::vector<uint8_t> prefix(16, 0xEE);
    for (const bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "copied by the kernel" : "copied from a mapping");
        const fs::path output_path = folder.path / "out.bin";
        fs::remove(output_path);
        const pid_t child = fork();
        if (child == 0) {
            alarm(20);
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit file_size{LIMIT, LIMIT};
            setrlimit(RLIMIT_FSIZE, &file_size);
            if (!kernel) {
                replace_kernel_copy(refusing_kernel_copy);
            }
            FILE* in = std::fopen(input_path.c_str(), "rb");
            FILE* out = std::fopen(output_path.c_str(), "wb");
            if (in == nullptr || out == nullptr) {
                _exit(2);
            }
            std::fwrite(prefix.data(), 1, prefix.size(), out);
            const uint64_t copied = copy_file_bytes(in, 4096, out, 2 << 20);
            std::fclose(out);
            std::fclose(in);
            _exit(copied == LIMIT - prefix.size() ? 0 : 3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::vector<uint8_t> expected = prefix;
        expected.insert(expected.end(), source.begin() + 4096,
                        source.begin() + 4096 + (LIMIT - 16));
        EXPECT_TRUE(read_file(output_path.string()) == expected);
    }
}

// Into a pipe drained slowly, while a signal keeps interrupting the writes: many come back
// short, and each one's rest is written after it, so the output is whole, the zeros for a song
// cut short included. In a child, the signal sent to the converting thread alone.
void ignore_signal(int /*signal_number*/) {}

// What comes out of read_end, drained slowly, while write runs with SIGUSR1 sent to its thread
// again and again, each arrival cutting short the system call under way; close_writer ends
// the stream once write is done.
std::vector<uint8_t> read_while_interrupted(int read_end, const std::function<void()>& write,
                                            const std::function<void()>& close_writer) {
    struct sigaction action {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: a write under way returns short
    sigaction(SIGUSR1, &action, nullptr);
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t buffer[4096];
        for (ssize_t count; (count = read(read_end, buffer, sizeof buffer)) != 0;) {
            if (count > 0) {
                got.insert(got.end(), buffer, buffer + count);
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
    });
    std::atomic<bool> written{false};
    const pthread_t writer = pthread_self();
    std::thread pester([&] {
        while (!written.load()) {
            pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    write();
    written.store(true);
    pester.join();
    close_writer();
    reader.join();
    return got;
}

TEST(GatheredWrites, WritesCutShortBySignalsLoseNoByte) {
    const ScratchFolder folder("retrak-interrupted-writes");
    ASSERT_FALSE(folder.path.empty());
    MtmSong song;
    song.samples = {{.name = "kept", .data = distinct_bytes(300000, 4)},
                    {.name = "cut", .data = distinct_bytes(1000, 5), .declared_length = 2 << 20}};
    const std::vector<uint8_t> bytes = mtm_bytes(song);
    std::vector<uint8_t> from_memory;
    ASSERT_EQ(
        retrak::convert_buffer("song.mtm", bytes.data(), bytes.size(), from_memory, {}).status, 0);
    const fs::path input_path = folder.path / "song.mtm";
    const fs::path output_path = folder.path / "song.s3m";
    ASSERT_TRUE(write_mtm_file(input_path.string(), song));
    ASSERT_EQ(mkfifo(output_path.c_str(), 0600), 0);
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);
        // Both ends open before the conversion starts, so that its open never waits (a signal
        // would cut that short too), and the reader meets the end only once this writer too
        // has closed its side, after the conversion.
        const int pipe_end = open(output_path.c_str(), O_RDONLY | O_NONBLOCK);
        const int held_open = open(output_path.c_str(), O_WRONLY);
        if (pipe_end < 0 || held_open < 0 || fcntl(pipe_end, F_SETFL, 0) != 0) {
            _exit(2);
        }
        retrak::Result result;
        const std::vector<uint8_t> piped = read_while_interrupted(
            pipe_end,
            [&] { result = retrak::convert_file(input_path.string(), output_path.string(), {}); },
            [&] { close(held_open); });
        if (result.status != 0) {
            std::fprintf(stderr, "%s\n", result.reason.c_str());
        }
        _exit(result.status == 0 && piped == from_memory ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The whole-write loop (standard output's text, zeros, copies through a buffer) into a pipe
// drained slowly while a signal keeps interrupting it: each write that comes back short is
// followed by its rest, so the reader gets every byte, in order. In a child, the signal sent to
// the writing thread alone.
TEST(WholeWrites, AWriteCutShortBySignalsGoesOnWithItsRest) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);
        const std::vector<uint8_t> sent = distinct_bytes(1 << 20, 9);
        int error = 0;
        const std::vector<uint8_t> got = read_while_interrupted(
            ends[0], [&] { error = write_all(ends[1], sent.data(), sent.size()); },
            [&] { close(ends[1]); });
        _exit(error == 0 && got == sent ? 0 : 1);
    }
    close(ends[0]);
    close(ends[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A close that fails when nothing else did (its descriptor gone behind the stream's back: what
// a file system that reports its errors at the close looks like) fails the output with the
// close's own errno, and the name is left as it was.
TEST(OutputFiles, ACloseThatAloneFailsKeepsItsErrno) {
    const ScratchFolder folder("retrak-failed-close");
    ASSERT_FALSE(folder.path.empty());
    const std::string name = (folder.path / "song.s3m").string();
    OutputFile output;
    ASSERT_TRUE(open_output_file(name, output));
    ASSERT_FALSE(output.temporary.empty());
    close(fileno(output.file));
    EXPECT_FALSE(finish_output_file(output));
    EXPECT_EQ(output.error, EBADF);
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 0);
}

// Under an address-space limit with room for a short window but not for a full one, the first
// long sample is copied from a mapping and the second cannot be mapped at all: it goes through
// the chunk instead, and the file is byte for byte the one converted from memory.
TEST(Resources, LongSampleIsCopiedWhenItsMappingFails) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own mappings do not fit under the limit";
#else
    std::string pattern = (fs::temp_directory_path() / "retrak-mapping-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    MtmSong song;
    song.samples = {{.name = "short window", .data = distinct_bytes(300000, 1)},
                    {.name = "unmappable", .data = distinct_bytes(3 << 20, 2)},
                    {.name = "after", .data = distinct_bytes(77, 3)}};
    ASSERT_TRUE(write_mtm_file((dir / "song.mtm").string(), song));
    const std::vector<uint8_t> input = mtm_bytes(song);
    std::vector<uint8_t> from_memory;
    ASSERT_EQ(
        retrak::convert_buffer("song.mtm", input.data(), input.size(), from_memory, {}).status, 0);

    const pid_t child = fork();
    if (child == 0) {
        alarm(60);  // a copy that retries the failing mapping forever ends here
        // Where the kernel cannot copy, as on another file system: the mapped copy's turn.
        replace_kernel_copy(refusing_kernel_copy);
        const rlim_t room = virtual_memory_bytes() + (1 << 20);
        const rlimit address_space{room, room};
        setrlimit(RLIMIT_AS, &address_space);
        const retrak::Result result =
            retrak::convert_file((dir / "song.mtm").string(), (dir / "song.s3m").string(), {});
        _exit(result.status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(read_file((dir / "song.s3m").string()) == from_memory);
    fs::remove_all(dir);
#endif
}

}  // namespace
