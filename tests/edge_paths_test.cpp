// Paths a conversion rarely takes: cells whose effect has no S3M counterpart, and the system
// resources a conversion borrows (the free-memory query's file, the mapped windows of a long
// sample's copy), which must all be given back and whose failure must not change the result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert_helpers.h"
#include "driver/driver.h"
#include "retrak.hpp"
#include "support/platform.h"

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

// A sample over several mapping windows: when the conversion returns, no window of the input
// is still mapped and no descriptor is left open.
TEST(Resources, LongSampleCopyUnmapsEveryWindow) {
    std::string pattern = (fs::temp_directory_path() / "retrak-resources-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    MtmSong song;
    song.samples = {{.name = "long", .data = std::vector<uint8_t>(5 << 20, 0x5A)},
                    {.name = "next", .data = std::vector<uint8_t>(300000, 0xA5)}};
    ASSERT_TRUE(write_mtm_file((dir / "long.mtm").string(), song));
    const size_t descriptors = open_descriptors();
    const retrak::Result result =
        retrak::convert_file((dir / "long.mtm").string(), (dir / "long.s3m").string(), {});
    EXPECT_EQ(result.status, 0) << result.reason;
    EXPECT_GT(result.output_bytes, uint64_t{5} << 20);
    EXPECT_EQ(mappings_of(dir / "long.mtm"), 0u);
    EXPECT_EQ(open_descriptors(), descriptors);
    fs::remove_all(dir);
}

// For the mapping test below, which the sanitizer's own mappings keep from running.
#if !defined(__SANITIZE_ADDRESS__)
uint64_t virtual_memory_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}
#endif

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
