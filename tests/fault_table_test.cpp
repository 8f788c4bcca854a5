// The fault table: bad names, bad places and bad songs, each run end to end through the built
// binary. Every case states what is printed, the exit status and what is left on disk, and
// every case checks that the input is exactly as it was.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "cli_runner.h"
#include "corpus_dir.h"

namespace {

uint32_t u16_of(const std::string& bytes, size_t offset) {
    return static_cast<uint8_t>(bytes.at(offset)) |
           (uint32_t{static_cast<uint8_t>(bytes.at(offset + 1))} << 8);
}

uint32_t u32_of(const std::string& bytes, size_t offset) {
    return u16_of(bytes, offset) | (u16_of(bytes, offset + 2) << 16);
}

class FaultTable : public Cli {
  protected:
    // Runs and checks the promises every case shares: the input is untouched, a successful run
    // reports the size of the file it left, a refused one never claims to have written it.
    CliRun run_keeping_input(const std::vector<std::string>& args, const fs::path& input) const {
        const std::string before = slurp(input);
        const CliRun result = run(args);
        EXPECT_EQ(slurp(input), before) << "the input changed";
        if (result.status != 0) {
            EXPECT_EQ(result.console.find("Wrote '"), std::string::npos) << result.console;
        }
        return result;
    }

    static std::string reported_line(const std::string& output_name, uintmax_t size) {
        return "Wrote '" + output_name + "', " + std::to_string(size) + " bytes.\n";
    }
};

// Where the output cannot be created, nothing is created and the message names the output.
TEST_F(FaultTable, OutputPlacesThatCannotBeWritten) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;  // gets the folder holding song.mtm
        bool needs_permissions;
    };
    const Case cases[] = {
        {"output link into a missing folder",
         [](const fs::path& folder) {
             fs::create_symlink("missing/folder/song.s3m", folder / "song.s3m");
         },
         false},
        {"folder without write permission",
         [](const fs::path& folder) { fs::permissions(folder, fs::perms(0555)); }, true},
        {"read-only output in the way",
         [](const fs::path& folder) {
             write_bytes_to(folder / "song.s3m", {1, 2, 3});
             fs::permissions(folder / "song.s3m", fs::perms(0444));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_permissions && running_as_root()) {
            std::printf("[ SKIPPED  ] %s: root writes regardless of permissions\n", c.what);
            continue;
        }
        const fs::path folder = dir / "place";
        fs::create_directory(folder);
        put_song("place/song.mtm");
        c.prepare(folder);
        const CliRun result = run_keeping_input({"place/song.mtm"}, folder / "song.mtm");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(after_banner(result), "Error opening place/song.s3m\n");
        EXPECT_FALSE(fs::exists(folder / "missing"));
        if (fs::exists(folder / "song.s3m") && !fs::is_symlink(folder / "song.s3m")) {
            EXPECT_EQ(slurp(folder / "song.s3m"), std::string("\1\2\3"));
        }
        fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
    }
}

// Names are used as typed: blanks, a leading dash, UTF-8, dots and relative or absolute paths.
TEST_F(FaultTable, NamesAreTakenAsTyped) {
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "ünï cödé");
    const std::pair<std::string, std::string> cases[] = {
        {"my song.mtm", "my song.s3m"},
        {"-song.mtm", "-song.s3m"},
        {"sång ♪ 音楽.mtm", "sång ♪ 音楽.s3m"},
        {"./dotted.mtm", "./dotted.s3m"},
        {"sub/../up.mtm", "sub/../up.s3m"},
        {"ünï cödé/-x y.mtm", "ünï cödé/-x y.s3m"},
        {(dir / "ünï cödé" / "abs olute.MTM").string(),
         (dir / "ünï cödé" / "abs olute.s3m").string()},
    };
    for (const auto& [input, output] : cases) {
        SCOPED_TRACE(input);
        const fs::path input_path = dir / input;  // an absolute name replaces dir
        write_bytes_to(input_path, mtm_bytes(make_demo_song()));
        const CliRun result = run_keeping_input({input, "-r"}, input_path);
        EXPECT_EQ(result.status, 0) << result.console;
        const fs::path output_path = dir / output;
        ASSERT_TRUE(fs::exists(output_path));
        const std::string console = after_banner(result);
        EXPECT_NE(console.find("Reading from '" + input + "', writing to '" + output + "'\n"),
                  std::string::npos)
            << console;
        EXPECT_TRUE(console.ends_with(reported_line(output, fs::file_size(output_path))));
    }
}

// Songs whose header counts, references and sample records sit at or past their limits. All
// of them convert; the checks read the S3M fields that the fault would have broken.
TEST_F(FaultTable, SongsAtAndPastTheirLimits) {
    MtmSong zero_counts;
    zero_counts.name = "zero";
    zero_counts.track_count = 0;
    zero_counts.channel_count = 0;

    MtmSong maximal;  // only the header: everything it counts reads as zero bytes
    maximal.name = "maximal";
    maximal.track_count = 65535;
    maximal.last_pattern = 255;
    maximal.last_order = 255;
    maximal.sample_count = 255;
    maximal.channel_count = 255;
    maximal.pan.fill(15);

    MtmSong long_comment;  // the sample data lies behind the longest comment
    long_comment.comment = std::string(65535, 'c');
    long_comment.samples = {{.name = "after", .data = std::vector<uint8_t>(48, 0x11)}};

    MtmSong past_the_counts;  // tracks 2 and 65535 do not exist, nor instruments 2 and 63
    past_the_counts.samples = {{.name = "only", .data = std::vector<uint8_t>(64, 0x22)}};
    past_the_counts.tracks = {
        make_track({{0, {.note = 24, .instrument = 63, .command = 9, .parameter = 0x80}},
                    {1, {.note = 0, .instrument = 2, .command = 9, .parameter = 0x40}}})};
    past_the_counts.patterns = {make_pattern({1, 2, 65535, 2})};

    struct Case {
        const char* what;
        MtmSong song;
        std::string summary;
        uint32_t orders, samples, patterns;
        uintmax_t size;
        std::function<void(const std::string&)> check;
    };
    const Case cases[] = {
        {"every count at zero", zero_counts,
         "Reading Mtm: \"zero\". 1 patterns, 0 samples, 1 orders.\n", 2, 0, 1, 224,
         [](const std::string& s3m) {
             EXPECT_EQ(s3m.substr(64, 32), std::string(32, '\xFF'));
             EXPECT_EQ(s3m.substr(100, 32), std::string(32, '\0'));  // no channel has a position
             EXPECT_EQ(u16_of(s3m, 144), 66u);                       // the one empty pattern
         }},
        {"every count at its maximum", maximal,
         "Reading Mtm: \"maximal\". 256 patterns, 255 samples, 128 orders.\n", 128, 255, 256, 42160,
         [](const std::string& s3m) {
             // 32 channels from the pan rule, the 223 beyond ignored; all right-hand side.
             for (size_t i = 0; i < 32; ++i) {
                 EXPECT_EQ(static_cast<uint8_t>(s3m[64 + i]), (i / 2) % 8 + 8) << i;
             }
             // The pan table behind 128 orders and 511 pointers: 32 positions of 15.
             EXPECT_EQ(s3m.substr(96 + 128 + 2 * 511, 32), std::string(32, '\x2F'));
             // All 128 orders wanted; the file ends before them, so they stay 0xFF.
             EXPECT_EQ(s3m.substr(96, 128), std::string(128, '\xFF'));
         }},
        {"longest comment", long_comment, "Reading Mtm: \"\". 1 patterns, 1 samples, 1 orders.\n",
         2, 1, 1, 0,
         [](const std::string& s3m) {
             const size_t header = size_t{u16_of(s3m, 98)} * 16;
             const size_t data = size_t{u16_of(s3m, header + 14)} * 16;
             EXPECT_EQ(s3m.substr(data, 48), std::string(48, '\x11'));
         }},
        {"references past the counts", past_the_counts,
         "Reading Mtm: \"\". 1 patterns, 1 samples, 1 orders.\n", 2, 1, 1, 0,
         [](const std::string& s3m) {
             const size_t pattern = size_t{u16_of(s3m, 100)} * 16;
             // Row 0: only channel 0 plays; instrument 63 kept, its offset left alone by -r.
             const std::string row0 = "\xA0\x40\x3F\x0F\x80";
             EXPECT_EQ(s3m.substr(pattern + 2, row0.size() + 1), row0 + '\0');
             const std::string row1 = "\xA0\xFF\x02\x0F\x40";
             EXPECT_EQ(s3m.substr(pattern + 2 + row0.size() + 1, row1.size() + 1), row1 + '\0');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_song("song.mtm", c.song);
        const CliRun result = run_keeping_input({"song.mtm", "-r"}, dir / "song.mtm");
        ASSERT_EQ(result.status, 0) << result.console;
        const std::string console = after_banner(result);
        EXPECT_NE(console.find(c.summary), std::string::npos) << console;
        const std::string s3m = slurp(dir / "song.s3m");
        EXPECT_TRUE(console.ends_with(reported_line("song.s3m", s3m.size())));
        EXPECT_EQ(s3m.size() % 16, 0u);
        if (c.size != 0) {
            EXPECT_EQ(s3m.size(), c.size);
        }
        EXPECT_EQ(u16_of(s3m, 32), c.orders);
        EXPECT_EQ(u16_of(s3m, 34), c.samples);
        EXPECT_EQ(u16_of(s3m, 36), c.patterns);
        c.check(s3m);
    }
}

// A sample record that claims almost 4 GiB in a file of a few hundred bytes, its loop running
// past the end. Without -r all of it is written (zero bytes past the file's end), so the output
// goes to a null device; with -r it shrinks to 64000 bytes and the loop scales into range.
TEST_F(FaultTable, SampleLengthsNearFourGiB) {
    if (!running_as_root()) {
        GTEST_SKIP() << "making a device node of the test's own needs root";
    }
    constexpr uint32_t LENGTH = 0xFFFFFFF0;
    MtmSong song;
    song.samples = {{.name = "huge",
                     .data = std::vector<uint8_t>(100, 0x33),
                     .declared_length = LENGTH,
                     .loop_start = 0xFFFFFFF8,
                     .loop_end = 0xFFFFFFFF}};
    put_song("huge.mtm", song);
    // header 96, orders 2, pointers 4, pan table 32, sample header 80, pattern 66 -> data at 304.
    const uint64_t whole_size = 304 + uint64_t{LENGTH};

    ASSERT_EQ(make_null_device(dir / "huge.s3m"), 0);
    const CliRun whole = run_keeping_input({"huge.mtm"}, dir / "huge.mtm");
    EXPECT_EQ(whole.status, 0) << whole.console;
    EXPECT_TRUE(whole.console.ends_with(reported_line("huge.s3m", whole_size))) << whole.console;

    fs::remove(dir / "huge.s3m");
    const CliRun shrunk = run_keeping_input({"huge.mtm", "-r"}, dir / "huge.mtm");
    ASSERT_EQ(shrunk.status, 0) << shrunk.console;
    const std::string s3m = slurp(dir / "huge.s3m");
    EXPECT_EQ(s3m.size(), 304u + 64000);
    EXPECT_TRUE(shrunk.console.ends_with(reported_line("huge.s3m", s3m.size())));
    const size_t header = size_t{u16_of(s3m, 98)} * 16;
    EXPECT_EQ(u32_of(s3m, header + 16), 64000u);              // length
    EXPECT_EQ(u32_of(s3m, header + 20), 64000u);              // loop begin, scaled
    EXPECT_EQ(u32_of(s3m, header + 24), 64000u);              // loop end, scaled
    EXPECT_EQ(s3m[header + 31] & 1, 0);                       // no loop left
    EXPECT_EQ(u32_of(s3m, header + 32), 0u);                  // 535232000 / LENGTH
    EXPECT_EQ(s3m.substr(304, 2), std::string("\x33\0", 2));  // byte 0, then byte 67108 is 0

    // A second such sample would begin past what memseg addresses: refused, nothing claimed and
    // no output left.
    song.samples.push_back(song.samples.front());
    put_song("two.mtm", song);
    const CliRun refused = run_keeping_input({"two.mtm"}, dir / "two.mtm");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(after_banner(refused).ends_with(
        "Sample 2 data would begin at byte 4294967664, past the first 256 MiB that S3M can "
        "address; not converted.\n"))
        << refused.console;
    EXPECT_FALSE(fs::exists(dir / "two.s3m"));
}

// A real song cut at every block boundary of the MTM layout and one byte either side of it.
// Every cut converts (shorter than the signature: refused as unknown, no output left);
// once the pattern table is whole the S3M has the full song's layout and the same bytes up to
// the sample data.
TEST_F(FaultTable, RealSongCutAtEveryBlockBoundary) {
    SKIP_WITHOUT_CORPUS();
    const fs::path song_path = corpus_songs().front();
    const std::string whole_file = slurp(song_path);
    const std::vector<uint8_t> bytes(whole_file.begin(), whole_file.end());
    const MtmBlockOffsets blocks = mtm_block_offsets(bytes);

    write_bytes_to(dir / "whole.mtm", bytes);
    ASSERT_EQ(run({"whole.mtm"}).status, 0);
    const std::string whole_s3m = slurp(dir / "whole.s3m");
    // Everything before the first sample data depends only on the header, records and patterns.
    size_t layout_end = whole_s3m.size();
    for (uint32_t s = 0; s < u16_of(whole_s3m, 34); ++s) {
        const size_t header = size_t{u16_of(whole_s3m, 96 + u16_of(whole_s3m, 32) + 2 * s)} * 16;
        const size_t data = ((size_t{static_cast<uint8_t>(whole_s3m[header + 13])} << 16) |
                             u16_of(whole_s3m, header + 14)) *
                            16;
        if (data != 0) {
            layout_end = std::min(layout_end, data);
        }
    }

    std::vector<uint64_t> boundaries = {0,
                                        3,
                                        blocks.samples,
                                        blocks.orders,
                                        blocks.tracks,
                                        blocks.pattern_table,
                                        blocks.comment,
                                        blocks.sample_data,
                                        blocks.end};
    for (uint64_t at = blocks.sample_data, s = 0; s < static_cast<uint8_t>(bytes.at(30)); ++s) {
        at += u32_of(whole_file, 66 + 37 * s + 22);
        boundaries.push_back(at);  // the end of sample s's data
    }
    std::vector<uint64_t> cuts;
    for (const uint64_t boundary : boundaries) {
        for (const int64_t delta : {-1, 0, 1}) {
            const int64_t cut = static_cast<int64_t>(boundary) + delta;
            if (cut >= 0 && static_cast<uint64_t>(cut) <= bytes.size()) {
                cuts.push_back(static_cast<uint64_t>(cut));
            }
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    for (const uint64_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + song_path.filename().string());
        write_bytes_to(dir / "cut.mtm", std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
        const CliRun result = run_keeping_input({"cut.mtm"}, dir / "cut.mtm");
        const std::string s3m = slurp(dir / "cut.s3m");
        if (cut < 3) {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(after_banner(result), "cut.mtm is not of a known format\n");
            EXPECT_FALSE(fs::exists(dir / "cut.s3m"));
            continue;
        }
        ASSERT_EQ(result.status, 0) << result.console;
        EXPECT_TRUE(result.console.ends_with(reported_line("cut.s3m", s3m.size())));
        EXPECT_EQ(s3m.size() % 16, 0u);
        if (cut >= blocks.comment) {
            EXPECT_EQ(s3m.size(), whole_s3m.size());
            EXPECT_EQ(s3m.substr(0, layout_end), whole_s3m.substr(0, layout_end));
        }
    }
}

}  // namespace
