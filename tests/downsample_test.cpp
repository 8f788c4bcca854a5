#include <gtest/gtest.h>

#include <algorithm>

#include "convert_helpers.h"
#include "converter_state.h"
#include "s3m/downsample.h"
#include "s3m/s3m_records.h"

namespace {

std::vector<uint8_t> ramp(size_t length) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16));
    }
    return data;
}

TEST(ShrinkSampleHeader, ScalesLengthRateAndLoops) {
    struct Case {
        uint32_t length, loop_start, loop_end;
        uint32_t s3m_length, c2_speed, loop_begin_out, loop_end_out;
        uint8_t loop_flag;
    };
    const Case cases[] = {
        {64000, 100, 200, 64000, 8363, 100, 200, 1},  // not large: unchanged
        {64001, 0, 64000, 64000, 8362, 0, 63999, 1},
        {128000, 1000, 100000, 64000, 4181, 500, 50000, 1},
        {128000, 0, 127999, 64000, 4181, 0, 63999, 1},
        {200000, 100000, 150000, 64000, 2676, 32000, 48000, 1},
        {640000, 100, 105, 64000, 836, 10, 10, 0},  // the loop scales to nothing
        {0xFFFFFFFF, 0xFFFFFFF0, 0xFFFFFFFF, 64000, 0, 63999, 64000, 1},
    };
    for (const Case& c : cases) {
        MtmSample mtm{};
        mtm.length = c.length;
        mtm.loop_start = c.loop_start;
        mtm.loop_end = c.loop_end;
        const S3mSample s3m = build_s3m_sample(mtm, true);
        EXPECT_EQ(s3m.length, c.s3m_length) << c.length;
        EXPECT_EQ(s3m.c2_speed, c.c2_speed) << c.length;
        EXPECT_EQ(s3m.loop_begin, c.loop_begin_out) << c.length;
        EXPECT_EQ(s3m.loop_end, c.loop_end_out) << c.length;
        EXPECT_EQ(s3m.flags & 1, c.loop_flag) << c.length;
    }
}

// A shrunk sample keeps its finetune: the rate of its finetune times 64000 / L.
TEST(ShrinkSampleHeader, ShrunkRateKeepsTheFinetune) {
    const struct {
        uint32_t length;
        int8_t finetune;
        uint32_t c2_speed;
    } cases[] = {
        {128000, -8, 3947},  // 7894 / 2
        {128000, 7, 4398},   // 8797 / 2, truncated
        {64001, -8, 7893},   // 7894 * 64000 / 64001 = 7893.88
        {64001, 0, 8362},    // 535232000 / L, as without a finetune
        {200000, 3, 2734},   // 8546 * 0.32 = 2734.72
        {64000, 7, 8797},    // not shrunk
    };
    for (const auto& c : cases) {
        MtmSample mtm{};
        mtm.length = c.length;
        mtm.finetune = c.finetune;
        EXPECT_EQ(build_s3m_sample(mtm, true).c2_speed, c.c2_speed)
            << c.length << " " << int(c.finetune);
    }
}

TEST(ShrinkSampleHeader, UntouchedWithoutTheSwitch) {
    MtmSample mtm{};
    mtm.length = 100000;
    mtm.loop_start = 10;
    mtm.loop_end = 99999;
    const S3mSample s3m = build_s3m_sample(mtm, false);
    EXPECT_EQ(s3m.length, 100000u);
    EXPECT_EQ(s3m.c2_speed, 8363u);
    EXPECT_EQ(s3m.loop_end, 99999u);
}

TEST(RescaleOffset, ScalesByTheLastInstrumentsSample) {
    ConverterState state;
    const uint32_t lengths[] = {64000, 64001, 128000, 64256};
    state.sample_count = 4;
    state.mtm_samples = alloc_block<MtmSample>(4);
    state.s3m_samples = alloc_block<S3mSample>(4);
    for (uint32_t s = 0; s < 4; ++s) {
        state.mtm_samples[s].length = lengths[s];
        state.s3m_samples[s] = build_s3m_sample(state.mtm_samples[s], true);
    }
    const struct {
        uint8_t parameter;
        uint32_t sample;
        uint8_t expected;
    } cases[] = {{0x80, 0, 0x80}, {0xFF, 1, 0xFF}, {0x80, 2, 0x40},
                 {255, 3, 253},   {0x80, 4, 0x80}, {0x80, 200, 0x80}};
    for (const auto& c : cases) {
        EXPECT_EQ(rescale_offset(state, c.parameter, c.sample), c.expected) << c.sample;
    }
    ConverterState no_samples;
    EXPECT_EQ(rescale_offset(no_samples, 0x33, 0), 0x33);
}

TEST(ShrinkSample, PicksEveryInputByteAtFloorOfITimesLOver64000) {
    for (uint32_t length : {64001u, 128000u, 200000u, 640000u}) {
        std::vector<uint8_t> data = ramp(length);
        const std::vector<uint8_t> original = data;
        shrink_sample(data.data(), length);
        for (uint64_t i = 0; i < 64000; ++i) {
            ASSERT_EQ(data[i], original[i * length / 64000]) << length << " at " << i;
        }
        EXPECT_TRUE(std::equal(data.begin() + 64000, data.end(), original.begin() + 64000));
    }
}

TEST(ShrinkSample, StreamingInChunksGivesTheSameBytes) {
    const uint32_t length = 300007;
    const std::vector<uint8_t> data = ramp(length);
    std::vector<uint8_t> whole = data;
    shrink_sample(whole.data(), length);
    for (size_t chunk : {1u, 3u, 4096u, 65536u}) {
        std::vector<uint8_t> streamed(64000);
        SampleShrinker shrinker{length, 0};
        for (size_t begin = 0; begin < length && !shrink_complete(shrinker); begin += chunk) {
            const size_t size = std::min<size_t>(chunk, length - begin);
            shrink_chunk(shrinker, data.data() + begin, begin, size, streamed.data());
        }
        EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), whole.begin())) << chunk;
    }
}

// The page's streams hand over parts of a sample in whatever order they arrive.
TEST(ShrinkSample, RangesInAnyOrderGiveTheSameBytes) {
    for (uint32_t length : {64001u, 300007u}) {
        const std::vector<uint8_t> data = ramp(length);
        std::vector<uint8_t> whole = data;
        shrink_sample(whole.data(), length);
        for (size_t part : {1u, 7u, 4096u, 100003u}) {
            std::vector<size_t> begins;
            for (size_t begin = 0; begin < length; begin += part) {
                begins.push_back(begin);
            }
            // A part that stores a pick outside itself is overwritten by its neighbour in one
            // of the two orders, never in both.
            for (bool reversed : {false, true}) {
                if (reversed) {
                    std::reverse(begins.begin(), begins.end());
                }
                std::vector<uint8_t> picked(64000);
                for (size_t begin : begins) {
                    // Each part on its own, so that a read outside it is no neighbour's byte.
                    const size_t size = std::min<size_t>(part, length - begin);
                    std::vector<uint8_t> bytes(data.begin() + begin, data.begin() + begin + size);
                    shrink_range(length, bytes.data(), begin, size, picked.data());
                }
                EXPECT_TRUE(std::equal(picked.begin(), picked.end(), whole.begin()))
                    << length << " in parts of " << part << (reversed ? ", last first" : "");
            }
        }
    }
}

// A long sample, one exactly at the limit, and one after them; offsets with and without an
// instrument earlier in the channel.
MtmSong song_with_long_samples() {
    MtmSong song;
    song.samples = {SongSample{"long", ramp(128000), {}, 1000, 100000, 0, 64, 0},
                    SongSample{"limit", ramp(64000), {}, 0, 64000, 0, 64, 0},
                    SongSample{"after", ramp(33)}};
    song.tracks = {make_track({{0, {24, 1, 9, 0x80}}, {1, {0, 0, 9, 0x80}}, {2, {24, 2, 9, 0x80}}}),
                   make_track({{0, {0, 0, 9, 0x80}}})};  // no instrument: the first sample
    song.patterns = {make_pattern({1, 2})};
    return song;
}

std::vector<uint8_t> offset_parameters(const std::vector<uint8_t>& out) {
    std::vector<uint8_t> parameters;
    size_t position = pattern_offset(out, 0) + 2;
    for (int row = 0; row < 64; ++row) {
        while (out[position] != 0) {
            const uint8_t flag = out[position++];
            position += (flag & 0x20) ? 2 : 0;
            position += (flag & 0x40) ? 1 : 0;
            if (flag & 0x80) {
                if (out[position] == 15) {
                    parameters.push_back(out[position + 1]);
                }
                position += 2;
            }
        }
        ++position;
    }
    return parameters;
}

TEST(ResampleLarge, EndToEndShrinksOnlyLongSamples) {
    const MtmSong song = song_with_long_samples();
    const std::vector<uint8_t> out = convert_song(song, true).output;
    const size_t header = sample_header_offset(out, 0);
    EXPECT_EQ(u32_at(out, header + 16), 64000u);
    EXPECT_EQ(u32_at(out, header + 20), 500u);
    EXPECT_EQ(u32_at(out, header + 24), 50000u);
    EXPECT_EQ(u32_at(out, header + 32), 4181u);
    const size_t data = sample_data_offset(out, 0);
    const std::vector<uint8_t> original = ramp(128000);
    for (size_t i = 0; i < 64000; ++i) {
        ASSERT_EQ(out[data + i], original[2 * i]) << i;
    }
    EXPECT_EQ(u32_at(out, sample_header_offset(out, 1) + 16), 64000u);
    EXPECT_EQ(u32_at(out, sample_header_offset(out, 1) + 32), 8363u);
    // The later samples' positions follow from the shrunk length.
    EXPECT_EQ(sample_data_offset(out, 1), data + 64000);
    EXPECT_EQ(sample_data_offset(out, 2), data + 128000);
    EXPECT_EQ(
        std::vector<uint8_t>(out.begin() + static_cast<long>(sample_data_offset(out, 2)),
                             out.begin() + static_cast<long>(sample_data_offset(out, 2)) + 33),
        ramp(33));
    // Row 0: channel 0 names the long sample, channel 1 has no instrument yet and so scales
    // by the first sample; row 1 carries channel 0's instrument over; row 2 names the
    // 64000-byte sample, which is not shrunk.
    EXPECT_EQ(offset_parameters(out), (std::vector<uint8_t>{0x40, 0x40, 0x40, 0x80}));
}

// An offset that scales to less than one step of 256 bytes would be O00, which repeats the
// channel's previous offset; the cell gets no command instead and its note starts the sample.
// An O00 the MTM holds itself stays.
TEST(ResampleLarge, OffsetsScaledToZeroGetNoCommand) {
    MtmSong song;
    song.samples = {SongSample{"long", ramp(200000)}};  // L >> 8 = 781: 250 * 3 / 781 = 0
    song.tracks = {make_track({{0, {24, 1, 9, 0x03}},
                               {1, {0, 0, 9, 0x03}},
                               {2, {0, 0, 9, 0x04}},
                               {3, {24, 1, 9, 0x00}},
                               {4, {0, 0, 9, 0x00}}})};
    song.patterns = {make_pattern({1})};
    const std::vector<uint8_t> out = convert_song(song, true).output;
    const size_t pattern = pattern_offset(out, 0);
    const std::vector<uint8_t> rows(out.begin() + static_cast<long>(pattern) + 2,
                                    out.begin() + static_cast<long>(pattern) + 2 + 19);
    EXPECT_EQ(rows, (std::vector<uint8_t>{0x20, 0x40, 1, 0,         // note and instrument only
                                          0,                        // nothing at all
                                          0x80, 15, 0x01, 0,        // 04 scales to 01
                                          0xA0, 0x40, 1, 15, 0, 0,  // O00 as written
                                          0x80, 15, 0, 0}));
    // Without -r the offsets pass unchanged.
    EXPECT_EQ(offset_parameters(convert_song(song, false).output),
              (std::vector<uint8_t>{0x03, 0x03, 0x04, 0x00, 0x00}));
}

TEST(ResampleLarge, WithoutTheSwitchEverythingIsCopiedWhole) {
    const MtmSong song = song_with_long_samples();
    const std::vector<uint8_t> out = convert_song(song, false).output;
    const size_t header = sample_header_offset(out, 0);
    EXPECT_EQ(u32_at(out, header + 16), 128000u);
    EXPECT_EQ(u32_at(out, header + 32), 8363u);
    const size_t data = sample_data_offset(out, 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + static_cast<long>(data),
                                   out.begin() + static_cast<long>(data) + 128000),
              ramp(128000));
    EXPECT_EQ(offset_parameters(out), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80}));
}

}  // namespace
