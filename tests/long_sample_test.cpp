// Long samples and the address limits, end to end through the built binary: the chunked -r
// path, the plain copy inside the kernel and the exact positions where S3M stops addressing blocks.
// Each case compares the whole sample area of the output, fill bytes included.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "cli_runner.h"
#include "convert_helpers.h"

namespace {

constexpr size_t CHUNK = 256 * 1024;  // how the converter streams sample data
constexpr size_t SHRUNK = 64000;

std::vector<uint8_t> shrunk(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(SHRUNK);
    for (size_t i = 0; i < SHRUNK; ++i) {
        out[i] = data[uint64_t{i} * data.size() / SHRUNK];
    }
    return out;
}

// The sample area as the converter must write it: each block, then fill bytes (0x80) to the
// next paragraph.
std::vector<uint8_t> sample_area(const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> area;
    for (const std::vector<uint8_t>& block : blocks) {
        area.insert(area.end(), block.begin(), block.end());
        area.resize((area.size() + 15) / 16 * 16, 0x80);
    }
    return area;
}

// The song's sample data as a file cut kept bytes into it holds it: the rest reads as zeros.
std::vector<std::vector<uint8_t>> as_cut(const std::vector<std::vector<uint8_t>>& data,
                                         size_t kept) {
    std::vector<std::vector<uint8_t>> cut = data;
    for (std::vector<uint8_t>& sample : cut) {
        const size_t here = std::min(kept, sample.size());
        std::fill(sample.begin() + static_cast<long>(here), sample.end(), 0);
        kept -= here;
    }
    return cut;
}

MtmSong song_of(const std::vector<std::vector<uint8_t>>& data) {
    MtmSong song;
    song.comment = std::string(200, 'C');  // right before the sample data
    for (const std::vector<uint8_t>& sample : data) {
        song.samples.push_back({.name = "s", .data = sample});
    }
    return song;
}

class LongSamples : public Cli {
  protected:
    // Converts song cut after kept bytes of its sample data; the output's sample area.
    std::vector<uint8_t> converted_sample_area(const MtmSong& song, size_t kept,
                                               const std::vector<std::string>& switches) const {
        std::vector<uint8_t> bytes = mtm_bytes(song);
        bytes.resize(std::min(bytes.size(), mtm_block_offsets(bytes).sample_data + kept));
        write_bytes_to(dir / "long.mtm", bytes);
        std::vector<std::string> args = {"long.mtm"};
        args.insert(args.end(), switches.begin(), switches.end());
        const CliRun result = run(args);
        EXPECT_EQ(result.status, 0) << result.console;
        const std::vector<uint8_t> s3m = read_file((dir / "long.s3m").string());
        if (s3m.size() < 96) {
            return {};
        }
        const size_t start = sample_data_offset(s3m, 0);
        return std::vector<uint8_t>(s3m.begin() + static_cast<long>(start), s3m.end());
    }

    // The song refused: status 1, the reason as the console's last line, and no output left.
    void expect_refused(const MtmSong& song, const std::string& reason) const {
        put_song("at.mtm", song);
        const CliRun at = run({"at.mtm"});
        EXPECT_EQ(at.status, 1);
        EXPECT_TRUE(after_banner(at).ends_with(reason)) << at.console;
        EXPECT_FALSE(fs::exists(dir / "at.s3m"));
    }
};

// -r streams each long sample through several chunks: every pick comes from its own chunk,
// every chunk is read, and once the file ends every later chunk reads as zeros.
TEST_F(LongSamples, ShrinkingPicksFromEveryChunk) {
    const std::vector<std::vector<uint8_t>> data = {
        distinct_bytes(512000, 1), distinct_bytes(1024000, 2),
        distinct_bytes(3 * CHUNK + 4321, 3),  // not a whole number of chunks
        distinct_bytes(100, 4)};
    const MtmSong song = song_of(data);
    const size_t whole = 512000 + 1024000 + 3 * CHUNK + 4321 + 100;
    // Whole; cut inside the second sample's second chunk; cut on its chunk boundary.
    for (const size_t kept : {whole, size_t{512000 + 300000}, 512000 + CHUNK}) {
        SCOPED_TRACE("sample data cut after " + std::to_string(kept) + " bytes");
        const std::vector<std::vector<uint8_t>> read = as_cut(data, kept);
        const std::vector<uint8_t> expected =
            sample_area({shrunk(read[0]), shrunk(read[1]), shrunk(read[2]), read[3]});
        EXPECT_TRUE(converted_sample_area(song, kept, {"-r"}) == expected);
    }
}

// Without -r a sample is copied from the input inside the kernel: exactly its length, the next
// sample where its pointer says, the fill bytes where they belong, and a cut file's
// missing tail zeros rather than bytes from before the sample.
TEST_F(LongSamples, PlainCopiesStopAtTheirLength) {
    const std::vector<std::vector<uint8_t>> data = {
        distinct_bytes(CHUNK + 4103, 5),            // fill of 9 bytes behind it
        distinct_bytes(2 * 1024 * 1024 + 4099, 6),  // past one pipe's worth, off a page
        distinct_bytes(33, 7)};
    const MtmSong song = song_of(data);
    const size_t whole = data[0].size() + data[1].size() + data[2].size();
    for (const size_t kept : {whole, data[0].size() + 3000, size_t{5000}}) {
        SCOPED_TRACE("sample data cut after " + std::to_string(kept) + " bytes");
        EXPECT_TRUE(converted_sample_area(song, kept, {}) == sample_area(as_cut(data, kept)));
    }
}

// A write that fails in the middle of the copy inside the kernel (spliced for a long sample,
// one call for each of many short ones) ends the run with the write error; it neither spins on
// the failing write nor reports the song as written.
TEST_F(LongSamples, WriteFailingInsideTheKernelCopyIsReported) {
    const std::pair<const char*, std::vector<std::vector<uint8_t>>> cases[] = {
        {"one long sample", {distinct_bytes(3 * 1024 * 1024, 8)}},
        {"many short samples", std::vector<std::vector<uint8_t>>(12, distinct_bytes(200000, 9))},
    };
    for (const auto& [what, data] : cases) {
        SCOPED_TRACE(what);
        put_song("song.mtm", song_of(data));
        const CliRun result = run({"song.mtm"}, [] {
            std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
            const rlimit size_limit{1 << 20, 1 << 20};
            setrlimit(RLIMIT_FSIZE, &size_limit);
            alarm(60);  // a loop on the failing write ends here, with status 142
        });
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(after_banner(result).ends_with(
            "Error writing song.s3m: " + std::generic_category().message(EFBIG) +
            "; nothing was written\n"))
            << result.console;
        EXPECT_FALSE(fs::exists(dir / "song.s3m"));
    }
}

uint32_t memseg_of(const std::vector<uint8_t>& s3m, uint32_t sample) {
    return static_cast<uint32_t>(sample_data_offset(s3m, sample) / 16);
}

// Full patterns (32 channels of 5-byte cells: 10306 bytes, 645 paragraphs), then one of
// note-only cells (3 bytes each) that sets where the last, empty pattern begins.
MtmSong patterns_ending_at(uint32_t full_patterns, uint32_t note_cells) {
    MtmSong song;
    SongTrack full{};
    full.fill(SongCell{30, 1, 1, 0x10});
    SongTrack notes{};
    notes.fill(SongCell{30, 1, 0, 0});
    song.tracks = {full, notes};
    SongPattern all_full{};
    all_full.fill(1);
    song.patterns.assign(full_patterns, all_full);
    SongPattern tuning{};
    for (uint32_t channel = 0; channel < note_cells / 64; ++channel) {
        tuning[channel] = 2;
    }
    song.patterns.push_back(tuning);
    song.patterns.push_back(SongPattern{});
    if (note_cells % 64 != 0) {
        SongTrack part{};
        std::fill_n(part.begin(), note_cells % 64, SongCell{30, 1, 0, 0});
        song.tracks.push_back(part);
        song.patterns[full_patterns][note_cells / 64] = 3;
    }
    return song;
}

// A block may begin at the last paragraph a pointer reaches, never at the first one past it.
TEST_F(LongSamples, PatternAddressLimitIsExact) {
    // 101 full patterns and 103 pointers: behind 96 + 2 + 206 bytes of header, orders and
    // pointers and the 32-byte pan table, the tuning pattern begins at 336 + 101 * 10320 =
    // 1042656; with 1946 note cells it packs to 5904 bytes (369 paragraphs, ending exactly
    // there), with 1947 to 5907 (370), so the last pattern begins at 1 MiB - 16 or at 1 MiB.
    put_song("below.mtm", patterns_ending_at(101, 1946));
    const CliRun below = run({"below.mtm"});
    ASSERT_EQ(below.status, 0) << below.console;
    const std::vector<uint8_t> s3m = read_file((dir / "below.s3m").string());
    EXPECT_EQ(pattern_offset(s3m, 102), (1u << 20) - 16);
    EXPECT_EQ(u16_at(s3m, pattern_offset(s3m, 102)), 66);
    EXPECT_EQ(s3m.size(), (1u << 20) - 16 + 80);

    expect_refused(patterns_ending_at(101, 1947),
                   "Pattern 102 would begin at byte 1048576, past the first 1 MiB that S3M can "
                   "address; not converted.\n");
}

// Two samples, the first declaring length bytes the file lacks: with two sample headers and one
// empty pattern the first sample's data begins at 384 (96 + 2 + 4 + 2 + the 32-byte pan table,
// rounded up to 144, and 160 bytes of sample headers, then 66 rounded up to 80), the second at
// 384 + length rounded up.
MtmSong second_sample_after(uint32_t length) {
    MtmSong song;
    song.samples = {{.name = "declared", .data = {9, 8, 7}, .declared_length = length},
                    {.name = "second", .declared_length = 16}};
    return song;
}

// Sample data far up the file, written through a pipe that the test reads as it goes: only the
// start of the file is kept, the rest counted.
struct PipedOutput {
    CliRun run;
    std::vector<uint8_t> start;
    uint64_t size = 0;
};

PipedOutput convert_through_pipe(const fs::path& dir, const std::string& input) {
    const fs::path fifo = dir / "piped.s3m";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path console = console_file_beside(dir);
    const pid_t child = start_retrak(dir, {input}, console);
    PipedOutput out;
    const int fd = open(fifo.c_str(), O_RDONLY);  // waits for retrak to open it
    std::vector<uint8_t> buffer(1 << 20);
    ssize_t got = 0;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
        if (out.start.size() < 4096) {
            out.start.insert(out.start.end(), buffer.begin(), buffer.begin() + got);
        }
        out.size += static_cast<uint64_t>(got);
    }
    close(fd);
    out.run.status = wait_for_status(child);
    out.run.console = slurp(console);
    fs::remove(console);
    fs::remove(fifo);
    return out;
}

TEST_F(LongSamples, SampleDataAddressLimitIsExact) {
    constexpr uint32_t FIRST_DATA = 384;
    constexpr uint32_t MIB = 1 << 20;
    // Begins at 128 MiB (the top bit of memseg's high byte) and at 256 MiB - 16: both written.
    for (const uint32_t second_start : {128 * MIB, 256 * MIB - 16}) {
        SCOPED_TRACE("second sample at " + std::to_string(second_start));
        put_song("piped.mtm", second_sample_after(second_start - FIRST_DATA));
        const PipedOutput out = convert_through_pipe(dir, "piped.mtm");
        ASSERT_EQ(out.run.status, 0) << out.run.console;
        EXPECT_EQ(out.size, uint64_t{second_start} + 16);
        EXPECT_TRUE(out.run.console.ends_with("Wrote 'piped.s3m', " + std::to_string(out.size) +
                                              " bytes.\n"))
            << out.run.console;
        EXPECT_EQ(memseg_of(out.start, 0), FIRST_DATA / 16);
        EXPECT_EQ(memseg_of(out.start, 1), second_start / 16);
    }

    expect_refused(second_sample_after(256 * MIB - FIRST_DATA),
                   "Sample 2 data would begin at byte 268435456, past the first 256 MiB that S3M "
                   "can address; not converted.\n");
}

}  // namespace
