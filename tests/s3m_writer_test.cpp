#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>

#include "convert_helpers.h"
#include "retrak.hpp"
#include "s3m/pattern_packer.h"
#include "song_set.h"

namespace {

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(offset),
                                bytes.begin() + static_cast<long>(offset + count));
}

std::vector<uint8_t> data_of(size_t length, uint8_t seed) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return data;
}

// Three samples of 100, 0 and 90 bytes; patterns that pack to 200 and 150 bytes. Four channels,
// all at pan position 0.
MtmSong worked_example() {
    MtmSong song;
    song.name = "layout";
    song.samples = {SongSample{"one", data_of(100, 1), {}, 10, 90, 0, 50, 0},
                    SongSample{"empty", {}}, SongSample{"three", data_of(90, 3)}};
    // 134 bytes of entries: 26 full cells (5 bytes) and 2 set-volume cells (2 bytes).
    SongTrack dense{};
    for (int row = 0; row < 26; ++row) {
        dense[row] = SongCell{12, 1, 4, 0x11};
    }
    dense[30] = SongCell{0, 0, 12, 0x20};
    dense[31] = SongCell{0, 0, 12, 0x00};
    // 84 bytes: 28 note cells (3 bytes).
    SongTrack light{};
    for (int row = 0; row < 28; ++row) {
        light[row] = SongCell{24, 3, 0, 0};
    }
    song.tracks = {dense, light};
    song.patterns = {make_pattern({1}), make_pattern({0, 2})};
    song.orders = {0, 1, 0};
    return song;
}

TEST(S3mWriter, WorkedLayoutExampleByteForByte) {
    const MtmSong song = worked_example();
    const Conversion result = convert_song(song);
    const std::vector<uint8_t>& out = result.output;
    ASSERT_EQ(out.size(), 960u);

    std::vector<uint8_t> expected(960, 0);
    auto put = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<long>(offset));
    };
    auto put16 = [&](size_t offset, uint16_t v) { put(offset, {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](size_t offset, uint32_t v) {
        put16(offset, uint16_t(v));
        put16(offset + 2, uint16_t(v >> 16));
    };
    auto fill = [&](size_t offset, size_t count) {
        std::fill_n(expected.begin() + static_cast<long>(offset), count, 0x80);
    };
    auto text = [&](size_t offset, const char* s) {
        std::memcpy(expected.data() + offset, s, std::strlen(s));
    };

    // Header
    text(0, "layout");
    put(28, {0x1A, 16});
    put16(32, 4);  // orders: 3 and one 0xFF
    put16(34, 3);  // samples
    put16(36, 2);  // patterns
    put16(40, 0x1301);
    put16(42, 2);
    text(44, "SCRM");
    put(48, {64, 6, 125, 0xB0});
    put(53, {0xFC});        // a pan table follows the parapointers
    put(64, {0, 0, 1, 1});  // four channels, all panned left
    std::fill_n(expected.begin() + 68, 28, 0xFF);
    // Orders, parapointers, the pan table (positions set for the four channels), fill: the
    // tables end at 96 + 4 + 6 + 4 + 32 = 142, so the sample headers begin at 144.
    put(96, {0, 1, 0, 0xFF});
    put16(100, 9);
    put16(102, 14);
    put16(104, 19);
    put16(106, 24);
    put16(108, 37);
    put(110, {0x20, 0x20, 0x20, 0x20});
    fill(142, 2);
    // Sample headers at 144, 224, 304
    const struct {
        size_t at;
        uint32_t memseg, length, loop_begin, loop_end;
        uint8_t volume, flags;
        const char* name;
    } headers[] = {{144, 47, 100, 10, 90, 50, 1, "one"},
                   {224, 0, 0, 0, 0, 64, 0, "empty"},
                   {304, 54, 90, 0, 0, 64, 0, "three"}};
    for (const auto& h : headers) {
        put(h.at, {1});
        put(h.at + 13, {uint8_t(h.memseg >> 16)});
        put16(h.at + 14, uint16_t(h.memseg));
        put32(h.at + 16, h.length);
        put32(h.at + 20, h.loop_begin);
        put32(h.at + 24, h.loop_end);
        put(h.at + 28, {h.volume});
        put(h.at + 31, {h.flags});
        put32(h.at + 32, 8363);
        text(h.at + 48, h.name);
        text(h.at + 76, "SCRS");
    }
    // Patterns at 384 and 592 (their bytes are checked by the packing tests), each with fill
    ASSERT_EQ(u16_at(out, 384), 200);
    ASSERT_EQ(u16_at(out, 592), 150);
    std::copy_n(out.begin() + 384, 200, expected.begin() + 384);
    fill(584, 8);
    std::copy_n(out.begin() + 592, 150, expected.begin() + 592);
    fill(742, 10);
    // Sample data
    const std::vector<uint8_t> one = data_of(100, 1);
    const std::vector<uint8_t> three = data_of(90, 3);
    std::copy(one.begin(), one.end(), expected.begin() + 752);
    fill(852, 12);
    std::copy(three.begin(), three.end(), expected.begin() + 864);
    fill(954, 6);

    EXPECT_EQ(out, expected);
    EXPECT_EQ(result.console.substr(result.console.find('\n') + 1),
              "Writing/converting patterns...Done.\nWriting samples..Done.\n");
}

TEST(S3mWriter, SongWithoutSamples) {
    MtmSong song;
    song.patterns = {SongPattern{}, SongPattern{}, SongPattern{}};
    const Conversion result = convert_song(song);
    // orders 2, no sample parapointers, 3 pattern parapointers, the pan table:
    // 96 + 2 + 6 + 32 = 136 -> 144
    EXPECT_EQ(pattern_offset(result.output, 0), 144u);
    EXPECT_EQ(result.output.size(), 144u + 3 * 80);  // 66-byte patterns padded to 80
    EXPECT_EQ(result.console.find("Writing samples"), std::string::npos);
    EXPECT_NE(result.console.find("Writing/converting patterns...Done.\n"), std::string::npos);
}

TEST(S3mWriter, OrderListPaddedToAnEvenCount) {
    const std::pair<std::vector<uint8_t>, std::vector<uint8_t>> cases[] = {
        {{0}, {0, 0xFF}},
        {{0, 0}, {0, 0}},
        {{0, 0, 0}, {0, 0, 0, 0xFF}},
        {{0xFE, 0, 0xFF, 0}, {0xFE, 0, 0xFF, 0}},  // entries pass unchanged
    };
    for (const auto& [orders, written] : cases) {
        MtmSong song;
        song.orders = orders;
        const std::vector<uint8_t> out = convert_song(song).output;
        EXPECT_EQ(u16_at(out, 32), written.size());
        EXPECT_EQ(slice(out, 96, written.size()), written);
    }
}

TEST(S3mWriter, LastOrderAbove127ReadsAll128Orders) {
    MtmSong song;
    song.orders = std::vector<uint8_t>(128, 0);
    song.last_order = 200;
    const Conversion result = convert_song(song);
    EXPECT_EQ(u16_at(result.output, 32), 128);
    EXPECT_NE(result.console.find(", 128 orders.\n"), std::string::npos);
    // The byte after the order list is the pattern parapointer, not a 129th order.
    EXPECT_EQ(pattern_offset(result.output, 0) % 16, 0u);
}

TEST(S3mWriter, SampleHeaderFlagsAndNames) {
    MtmSong song;
    const std::string name_with_hidden_tail("abc\0hidden tail bytes!", 22);
    song.samples = {
        SongSample{name_with_hidden_tail, data_of(50, 0), {}, 5, 40, -3, 33, 0x13},
        SongSample{"no loop", data_of(50, 0), {}, 40, 40, 0, 64, 0},
        SongSample{"backwards", data_of(50, 0), {}, 40, 5, 0, 64, 0},
    };
    const std::vector<uint8_t> out = convert_song(song).output;
    const size_t first = sample_header_offset(out, 0);
    EXPECT_EQ(out[first + 31], 0x31);  // loop bit and the attribute's low nibble shifted up
    EXPECT_EQ(out[first + 28], 33);
    EXPECT_EQ(u32_at(out, first + 32), 8184u);  // the rate of finetune -3
    EXPECT_EQ(slice(out, first + 48, 28), [&] {
        std::vector<uint8_t> name(name_with_hidden_tail.begin(), name_with_hidden_tail.end());
        name.resize(28, 0);
        return name;
    }());
    EXPECT_EQ(out[sample_header_offset(out, 1) + 31], 0);
    EXPECT_EQ(out[sample_header_offset(out, 2) + 31], 0);
}

TEST(S3mWriter, SongNameCopiedWithBytesBehindAZero) {
    MtmSong song;
    song.name = std::string("Tune\0behind the zero", 20);
    const std::vector<uint8_t> out = convert_song(song).output;
    std::vector<uint8_t> expected(song.name.begin(), song.name.end());
    expected.resize(28, 0);
    EXPECT_EQ(slice(out, 0, 28), expected);
}

// The channel settings place each channel left or right; the pan table behind the pattern
// parapointers holds its own position, 0x20 | min(pan, 15), and 0 for channels not used.
TEST(S3mWriter, ChannelSettingsAndPanTableFollowPanPositions) {
    struct Case {
        uint8_t channel_count;
        std::vector<uint8_t> pan;
        std::vector<uint8_t> settings;   // the rest up to 32 must be 0xFF
        std::vector<uint8_t> pan_table;  // the rest up to 32 must be 0
    };
    std::vector<uint8_t> all_32;
    for (int i = 0; i < 32; ++i) {
        all_32.push_back(static_cast<uint8_t>((i / 2) % 8 + (i % 3 == 0 ? 8 : 0)));
    }
    std::vector<uint8_t> pans_32, table_32;
    for (int i = 0; i < 32; ++i) {
        pans_32.push_back(i % 3 == 0 ? 9 : 8);
        table_32.push_back(i % 3 == 0 ? 0x29 : 0x28);
    }
    const std::vector<Case> cases = {
        {0, {}, {}, {}},
        {4, {3, 12, 12, 3}, {0, 8, 9, 1}, {0x23, 0x2C, 0x2C, 0x23}},
        // the ends of the range, the centre, and positions past 15 held at the right edge
        {6, {0, 7, 8, 15, 16, 255}, {0, 0, 1, 9, 10, 10}, {0x20, 0x27, 0x28, 0x2F, 0x2F, 0x2F}},
        {32, pans_32, all_32, table_32},
        {40, pans_32, all_32, table_32},  // more channels than S3M holds: the first 32
    };
    for (const Case& c : cases) {
        MtmSong song;
        song.channel_count = c.channel_count;
        std::copy(c.pan.begin(), c.pan.end(), song.pan.begin());
        const std::vector<uint8_t> out = convert_song(song).output;
        std::vector<uint8_t> expected = c.settings;
        expected.resize(32, 0xFF);
        EXPECT_EQ(slice(out, 64, 32), expected) << int(c.channel_count);
        EXPECT_EQ(out[53], 0xFC);
        // One pattern and no samples: the table begins behind 2 orders and 1 parapointer.
        std::vector<uint8_t> table = c.pan_table;
        table.resize(32, 0);
        EXPECT_EQ(slice(out, 96 + 2 + 2, 32), table) << int(c.channel_count);
    }
}

// Every finetune byte gives the rate of C a step of an eighth of a semitone away from 8363 Hz;
// only the low nibble counts, as a signed -8..7.
TEST(S3mWriter, SampleRateFollowsTheFinetune) {
    MtmSong song;
    for (int f = -8; f < 8; ++f) {
        song.samples.push_back(SongSample{"f", data_of(16, 0), {}, 0, 0, static_cast<int8_t>(f)});
    }
    song.samples.push_back(SongSample{"high nibble", data_of(16, 0), {}, 0, 0, 0x13});
    song.samples.push_back(SongSample{"high nibble", data_of(16, 0), {}, 0, 0, 0x7F});
    const std::vector<uint8_t> out = convert_song(song).output;
    for (int f = -8; f < 8; ++f) {
        const double rate = std::round(8363 * std::pow(2.0, f / 96.0));
        EXPECT_EQ(u32_at(out, sample_header_offset(out, static_cast<uint32_t>(f + 8)) + 32),
                  static_cast<uint32_t>(rate))
            << f;
    }
    EXPECT_EQ(u32_at(out, sample_header_offset(out, 16) + 32), 8546u);  // 0x13: +3
    EXPECT_EQ(u32_at(out, sample_header_offset(out, 17) + 32), 8303u);  // 0x7F: -1
}

TEST(S3mWriter, FileCutRightAfterItsHeaderStillConverts) {
    std::vector<uint8_t> bytes = mtm_bytes(worked_example());
    bytes.resize(66);
    const Conversion result = convert_bytes(bytes);
    const std::vector<uint8_t>& out = result.output;
    ASSERT_EQ(u16_at(out, 34), 3);
    for (uint32_t s = 0; s < 3; ++s) {
        const size_t header = sample_header_offset(out, s);
        EXPECT_EQ(u32_at(out, header + 16), 0u);  // every length reads as 0
        EXPECT_EQ(slice(out, header + 76, 4), (std::vector<uint8_t>{'S', 'C', 'R', 'S'}));
    }
    EXPECT_EQ(slice(out, 96, 4), (std::vector<uint8_t>(4, 0xFF)));
    for (uint32_t p = 0; p < 2; ++p) {
        EXPECT_EQ(u16_at(out, pattern_offset(out, p)), 66);
    }
    EXPECT_EQ(out.size() % 16, 0u);
}

TEST(S3mWriter, ShortSampleDataReadsAsZeroBytes) {
    MtmSong song;
    song.samples = {SongSample{"cut", {9, 9, 9}, 10}};
    const std::vector<uint8_t> out = convert_song(song).output;
    const size_t data = sample_data_offset(out, 0);
    EXPECT_EQ(slice(out, data, 10), (std::vector<uint8_t>{9, 9, 9, 0, 0, 0, 0, 0, 0, 0}));
}

// Long samples are copied in windows and chunks; a file cut anywhere must still give the bytes
// it has, then zero bytes, and the samples after it zero bytes.
TEST(S3mWriter, LongSampleDataIsCopiedWholeThenZeroFilled) {
    constexpr size_t MIB = 1024 * 1024;
    constexpr size_t LENGTH = 5 * MIB / 2 + 7;  // past two 2 MiB windows and many chunks
    std::vector<uint8_t> data(LENGTH);
    for (size_t i = 0; i < LENGTH; ++i) {
        // Differs between pages and windows, so a misplaced piece shows.
        data[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16) ^ (i >> 21));
    }
    MtmSong song;
    song.samples = {SongSample{"long", data}, SongSample{"next", {1, 2, 3}}};
    const std::vector<uint8_t> whole = mtm_bytes(song);
    const size_t data_start = mtm_block_offsets(whole).sample_data;

    for (size_t kept : {LENGTH + 3, LENGTH, LENGTH - 1, 2 * MIB, 2 * MIB - 4095, size_t{300001},
                        size_t{1}, size_t{0}}) {
        const std::vector<uint8_t> cut(whole.begin(),
                                       whole.begin() + static_cast<long>(data_start + kept));
        const std::vector<uint8_t> out = convert_bytes(cut, false, false).output;

        std::vector<uint8_t> expected(LENGTH, 0);
        std::copy_n(data.begin(), std::min(kept, LENGTH), expected.begin());
        ASSERT_EQ(out.size(), sample_data_offset(out, 1) + 16) << kept;
        EXPECT_TRUE(slice(out, sample_data_offset(out, 0), LENGTH) == expected) << kept;
        const std::vector<uint8_t> next =
            kept == LENGTH + 3 ? std::vector<uint8_t>{1, 2, 3} : std::vector<uint8_t>(3, 0);
        EXPECT_EQ(slice(out, sample_data_offset(out, 1), 3), next) << kept;
    }
}

TEST(S3mWriter, TrackCountZeroConvertsWithEmptyPatterns) {
    MtmSong song;
    song.patterns = {make_pattern({1, 2, 3})};  // names tracks that do not exist
    const std::vector<uint8_t> out = convert_song(song).output;
    EXPECT_EQ(u16_at(out, pattern_offset(out, 0)), 66);
}

TEST(S3mWriter, OutputSizeIsAMultipleOfSixteen) {
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        MtmSong song;
        song.samples = {SongSample{"x", data_of(length, 0)}, SongSample{"y", data_of(3, 0)}};
        song.tracks = {make_track({{0, {1, 1, 0, 0}}})};
        song.patterns = {make_pattern({1})};
        const std::vector<uint8_t> out = convert_song(song).output;
        EXPECT_EQ(out.size() % 16, 0u) << length;
        EXPECT_EQ(sample_data_offset(out, 1) % 16, 0u);
    }
}

// A refusal ends the song with status 1, its line as the reason, and no output at all.
void expect_refused(const MtmSong& song, const char* reason_pattern) {
    const std::vector<uint8_t> mtm = mtm_bytes(song);
    std::vector<uint8_t> s3m{1, 2, 3};
    const retrak::Result result =
        retrak::convert_buffer("song.mtm", mtm.data(), mtm.size(), s3m, {});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(std::regex_match(result.reason, std::regex(reason_pattern))) << result.reason;
    EXPECT_TRUE(s3m.empty());
}

TEST(S3mWriter, RefusesSampleDataBeyond256MiB) {
    expect_refused(sample_data_past_256_mib_song(),
                   "Sample 2 data would begin at byte 268435[0-9]+, past the first 256 MiB.*");
}

TEST(S3mWriter, RefusesPatternsBeyond1MiB) {
    expect_refused(patterns_past_one_mib_song(),
                   "Pattern 10[0-9] would begin at byte [0-9]+, past the first 1 MiB.*");
}

}  // namespace
