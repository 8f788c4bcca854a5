// The judge by ear: every song, as MTM and as converted S3M, rendered by libxmp and libopenmpt
// and compared as loudness over time, order by order, the whole mix and each channel alone;
// each channel's place between left and right, and each finetune's pitch, in libopenmpt.
#include <gtest/gtest.h>
#include <retrak.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "convert_helpers.h"
#include "corpus_dir.h"
#include "demo_song.h"
#include "loudness.h"
#include "player_songs.h"
#include "player_view.h"

namespace {

struct Figures {
    double correlation = 1;
    int correlation_order = 0;
    double level_db = 0;
    int level_order = 0;
    unsigned stretches = 0;
    unsigned explained = 0;
};

// Judges the two renderings by one player and adds the stretches to `figures`, whose lowest
// and largest figures leave out the stretches the table excused. Rows of the table that
// excused a stretch are marked in `used`.
void judge_stretches(const std::string& player, const std::string& song, int channel,
                     const Rendering& mtm, const Rendering& s3m, double reference, Figures& figures,
                     std::vector<bool>& used) {
    const std::string where =
        song + " in " + player + (channel == MIX ? "" : ", channel " + std::to_string(channel));
    if (!mtm.refusal.empty() || !s3m.refusal.empty()) {
        ADD_FAILURE() << where << ": " << mtm.refusal << s3m.refusal;
        return;
    }
    const SongVerdict verdict = compare_renderings(mtm, s3m, reference);
    if (!verdict.structure.empty()) {
        ADD_FAILURE() << where << ": " << verdict.structure;
        return;
    }
    for (const StretchVerdict& stretch : verdict.stretches) {
        ++figures.stretches;
        const ExplainedDifference* row = explanation(player, song, channel, stretch.order);
        if (!within(stretch, BOUNDS) && row != nullptr && within(stretch, row->bounds)) {
            ++figures.explained;
            used[static_cast<size_t>(row - EXPLAINED_DIFFERENCES)] = true;
            continue;
        }
        if (stretch.correlation < figures.correlation) {
            figures.correlation = stretch.correlation;
            figures.correlation_order = stretch.order;
        }
        if (std::abs(stretch.level_db) > std::abs(figures.level_db)) {
            figures.level_db = stretch.level_db;
            figures.level_order = stretch.order;
        }
        if (!within(stretch, BOUNDS)) {
            ADD_FAILURE() << where << ", order position " << stretch.order << " (stretch "
                          << stretch.stretch << "): envelope correlation " << stretch.correlation
                          << ", level " << stretch.level_db << " dB against the MTM"
                          << (row != nullptr ? std::string(", past the bounds of: ") + row->why
                                             : "");
        }
    }
}

void print_figures(const std::string& song, const std::string& what, const Figures& figures) {
    std::printf(
        "%s in %s: %u stretches; %u explained, of the others the lowest correlation %.3f "
        "(order %d), the largest level difference %+.2f dB (order %d)\n",
        song.c_str(), what.c_str(), figures.stretches, figures.explained, figures.correlation,
        figures.correlation_order, figures.level_db, figures.level_order);
}

// libxmp plays an MTM with the Amiga clock, 8287 Hz for C, where the S3M says 8363 Hz: the S3M
// is rendered with its rates scaled to match, so that both play at one pitch.
constexpr uint32_t XMP_MTM_CLOCK = 8287;
constexpr uint32_t S3M_CLOCK = 8363;
// A channel alone that plays longer or shorter than the song is no solo of it.
constexpr double SOLO_LENGTH_TOLERANCE = 0.1;  // seconds

void judge_balance(const std::string& song, const std::vector<uint8_t>& mtm,
                   const std::vector<uint8_t>& s3m, int channels) {
    unsigned judged = 0;
    double largest = 0;
    int largest_channel = -1;
    double largest_mtm = 0, largest_s3m = 0;
    const double mtm_seconds = stereo_balance_in_openmpt(mtm, ALL_CHANNELS).seconds;
    const double s3m_seconds = stereo_balance_in_openmpt(s3m, ALL_CHANNELS).seconds;
    for (int channel = 0; channel < std::min(channels, 32); ++channel) {
        const StereoBalance a = stereo_balance_in_openmpt(mtm, channel);
        const StereoBalance b = stereo_balance_in_openmpt(s3m, channel);
        if (!a.refusal.empty() || !b.refusal.empty()) {
            ADD_FAILURE() << song << " in libopenmpt, channel " << channel << ": " << a.refusal
                          << b.refusal;
            return;
        }
        // A channel alone plays as long as the song: its tempo commands are kept.
        EXPECT_NEAR(a.seconds, mtm_seconds, SOLO_LENGTH_TOLERANCE)
            << song << " in libopenmpt, channel " << channel << " alone, as MTM";
        EXPECT_NEAR(b.seconds, s3m_seconds, SOLO_LENGTH_TOLERANCE)
            << song << " in libopenmpt, channel " << channel << " alone, as S3M";
        if (!heard(a) && !heard(b)) {
            continue;
        }
        if (heard(a) != heard(b)) {
            ADD_FAILURE() << song << " in libopenmpt, channel " << channel << ": heard only in the "
                          << (heard(a) ? "MTM" : "S3M");
            continue;
        }
        ++judged;
        const double mtm_db = balance_db(a, SIDE_DB);
        const double s3m_db = balance_db(b, SIDE_DB);
        const double shift = s3m_db - mtm_db;
        if (std::abs(shift) > std::abs(largest) || largest_channel < 0) {
            largest = shift;
            largest_channel = channel;
            largest_mtm = mtm_db;
            largest_s3m = s3m_db;
        }
        EXPECT_LE(std::abs(shift), MAX_BALANCE_SHIFT_DB)
            << song << " in libopenmpt, channel " << channel << " alone: left over right " << mtm_db
            << " dB as MTM, " << s3m_db << " dB as S3M";
    }
    std::printf(
        "%s in libopenmpt, stereo: %u channels heard; the largest balance shift %+.2f dB "
        "(channel %d: left over right %+.2f dB as MTM, %+.2f dB as S3M)\n",
        song.c_str(), judged, largest, largest_channel, largest_mtm, largest_s3m);
}

void judge_song(const std::string& song, const std::vector<uint8_t>& mtm) {
    std::vector<uint8_t> s3m;
    const retrak::Result result = retrak::convert_buffer(song, mtm.data(), mtm.size(), s3m, {});
    ASSERT_EQ(result.status, 0) << result.reason;

    std::string message;
    const auto view = load_in_xmp(mtm, message);
    if (!view) {
        std::printf("%s: not judged, %s as MTM\n", song.c_str(), message.c_str());
        return;
    }
    std::vector<bool> used(EXPLAINED_DIFFERENCE_COUNT, false);

    const std::vector<uint8_t> s3m_at_mtm_clock = with_scaled_rates(s3m, XMP_MTM_CLOCK, S3M_CLOCK);
    const Rendering mix = render_in_xmp(mtm);
    Figures figures;
    judge_stretches("libxmp", song, MIX, mix, render_in_xmp(s3m_at_mtm_clock), 0, figures, used);
    print_figures(song, "libxmp", figures);
    // Channel by channel as well: one channel's slide going the wrong way is plain when it
    // plays alone, while the mix of a dozen channels hides it. Silence and flatness are judged
    // against the loudest stretch of the whole mix.
    const double reference = loudest_stretch(mix);
    Figures channels;
    for (int channel = 0; channel < std::min(view->channels, 32); ++channel) {
        const Rendering alone = render_in_xmp(mtm, channel);
        EXPECT_NEAR(alone.seconds, mix.seconds, SOLO_LENGTH_TOLERANCE)
            << song << " in libxmp, channel " << channel << " alone";
        judge_stretches("libxmp", song, channel, alone, render_in_xmp(s3m_at_mtm_clock, channel),
                        reference, channels, used);
    }
    print_figures(song, "libxmp, each channel alone", channels);

    // libopenmpt ends MTM loops one byte early; the S3M it hears is made to do the same.
    const std::vector<uint8_t> heard_s3m = with_loops_one_byte_shorter(s3m);
    const std::string quirk = openmpt_reading_differs(mtm);
    if (!quirk.empty()) {
        std::printf("%s: the mix not judged in libopenmpt: %s\n", song.c_str(), quirk.c_str());
    } else {
        Figures openmpt;
        judge_stretches("libopenmpt", song, MIX, render_in_openmpt(mtm),
                        render_in_openmpt(heard_s3m), 0, openmpt, used);
        print_figures(song, "libopenmpt", openmpt);
    }

    // The balance is a channel's place, whatever tempo it plays at: judged in every song.
    judge_balance(song, mtm, heard_s3m, view->channels);

    // A row that excuses nothing any more is a difference gone: the table says so.
    for (size_t i = 0; i < used.size(); ++i) {
        if (song == EXPLAINED_DIFFERENCES[i].song && !used[i]) {
            ADD_FAILURE() << song << ": the explained difference is no longer heard ("
                          << EXPLAINED_DIFFERENCES[i].player
                          << "): " << EXPLAINED_DIFFERENCES[i].why;
        }
    }
}

// The comparison itself, on envelopes made by hand: a fade that goes the wrong way, a stretch
// twice as loud, silence against silence, and orders played in another sequence.
TEST(CompareRenderings, FindsTheFaultsTheJudgeIsFor) {
    std::vector<double> fade_in, fade_out, steady(40, 0.2), twice(40, 0.4), silent(40, 0);
    for (int i = 0; i < 40; ++i) {
        fade_in.push_back(0.01 * i);
        fade_out.push_back(0.01 * (39 - i));
    }
    const Rendering mtm{"", {{0, fade_in}, {1, steady}, {2, silent}}, 6};
    const SongVerdict same = compare_renderings(mtm, mtm);
    ASSERT_EQ(same.stretches.size(), 3u);
    for (const StretchVerdict& stretch : same.stretches) {
        EXPECT_TRUE(within(stretch, BOUNDS)) << stretch.order;
    }

    const Rendering wrong{"", {{0, fade_out}, {1, twice}, {2, silent}}, 6};
    const SongVerdict verdict = compare_renderings(mtm, wrong);
    ASSERT_EQ(verdict.stretches.size(), 3u);
    EXPECT_LT(verdict.stretches[0].correlation, -0.99);
    EXPECT_NEAR(verdict.stretches[1].level_db, 6.02, 0.01);
    EXPECT_FALSE(within(verdict.stretches[1], BOUNDS));
    EXPECT_TRUE(within(verdict.stretches[2], BOUNDS));

    const Rendering reordered{"", {{0, fade_in}, {2, silent}, {1, steady}}, 6};
    EXPECT_NE(compare_renderings(mtm, reordered).structure, "");
}

// retrak-batch --verify's verdict: the conversion sounds as its MTM; a copy with one sample
// silenced differs, at the order where that sample first plays; one with the channels' sides
// swapped differs in a channel's balance; a file libopenmpt refuses is not judged.
// Two looped samples, one on each side, in two orders; no speed or tempo command, so that
// libopenmpt's reading of the MTM is the S3M's and the mix is judged.
MtmSong two_sides_song() {
    MtmSong song;
    song.name = "two sides";
    song.channel_count = 2;
    song.pan[0] = 2;
    song.pan[1] = 13;
    for (int s = 0; s < 2; ++s) {
        std::vector<uint8_t> tone(2000);
        for (size_t i = 0; i < tone.size(); ++i) {
            tone[i] =
                static_cast<uint8_t>(std::lround(90 * std::sin(2 * M_PI * i / (20.0 + 7 * s))));
        }
        song.samples.push_back(SongSample{"tone", tone, {}, 0, 2000});
    }
    song.tracks = {make_track({{0, {36, 1, 0, 0}}, {32, {0, 0, 12, 0x10}}}),
                   make_track({{16, {43, 2, 0, 0}}}),
                   make_track({{0, {48, 1, 0, 0}}, {40, {0, 0, 10, 0x04}}})};
    song.patterns = {make_pattern({1, 2}), make_pattern({3, 2})};
    song.orders = {0, 1};
    return song;
}

TEST(JudgeConversion, TellsAConversionThatSoundsDifferent) {
    const std::vector<uint8_t> mtm = mtm_bytes(two_sides_song());
    std::vector<uint8_t> s3m;
    ASSERT_EQ(retrak::convert_buffer("demo", mtm.data(), mtm.size(), s3m, {}).status, 0);
    const SoundVerdict same = judge_conversion("demo", mtm, s3m);
    EXPECT_EQ(same.outcome, SoundVerdict::same) << same.reason;
    EXPECT_GT(same.stretches, 0u);
    EXPECT_GT(same.seconds, 1.0);
    EXPECT_LE(std::abs(same.balance_shift_db), MAX_BALANCE_SHIFT_DB);

    // The first sample's data, silent (S3M's unsigned silence is 0x80).
    std::vector<uint8_t> silenced = s3m;
    const size_t data = sample_data_offset(s3m, 0);
    const uint32_t length = u32_at(s3m, sample_header_offset(s3m, 0) + 0x10);
    std::fill(silenced.begin() + static_cast<long>(data),
              silenced.begin() + static_cast<long>(data + length), 0x80);
    const SoundVerdict quieter = judge_conversion("demo", mtm, silenced);
    EXPECT_EQ(quieter.outcome, SoundVerdict::differs);
    EXPECT_GE(quieter.worst_order, 0);
    EXPECT_TRUE(quieter.correlation < BOUNDS.min_correlation ||
                std::abs(quieter.level_db) > BOUNDS.max_level_db)
        << quieter.correlation << " " << quieter.level_db;

    // The channel settings' left and right swapped: each channel plays on the other side. The pan
    // table is left out too, so that players read the settings.
    std::vector<uint8_t> swapped = s3m;
    for (size_t channel = 0; channel < 32; ++channel) {
        uint8_t& setting = swapped[0x40 + channel];
        if (setting < 16) {
            setting = static_cast<uint8_t>(setting < 8 ? setting + 8 : setting - 8);
        }
    }
    swapped[0x35] = 0;
    const SoundVerdict moved = judge_conversion("demo", mtm, swapped);
    EXPECT_EQ(moved.outcome, SoundVerdict::differs);
    EXPECT_GT(std::abs(moved.balance_shift_db), MAX_BALANCE_SHIFT_DB);

    const std::vector<uint8_t> not_a_song = {'M', 'T', 'M', 0};
    EXPECT_EQ(judge_conversion("junk", not_a_song, s3m).outcome, SoundVerdict::not_judged);
}

// A held looped note with vibratos every few rows and more notes, and a cell of the given
// effect every fourth row, or none.
MtmSong song_with_cells(SongCell effect, bool with) {
    MtmSong song;
    song.name = "cells";
    song.channel_count = 2;
    std::vector<uint8_t> tone(8000);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<uint8_t>(std::lround(100 * std::sin(i * 0.05 + 0.0001 * i * i)));
    }
    song.samples = {SongSample{"tone", tone, {}, 0, 8000}};
    SongTrack track{};
    track[0] = SongCell{37, 1, 0, 0};
    for (int row = 16; row < 64; row += 8) {
        track[row] = SongCell{static_cast<uint8_t>(37 + row / 8 % 5), 1, 0, 0};
    }
    for (int row = 2; row < 64; row += 4) {
        track[row].command = 4;
        track[row].parameter = 0x48;
    }
    for (int row = 1; with && row < 64; row += 4) {
        track[row].command = effect.command;
        track[row].parameter = effect.parameter;
    }
    song.tracks = {track};
    song.patterns = {make_pattern({1, 1})};
    song.orders = {0, 0};
    return song;
}

// The kinds of change a conversion reports as playing the same are the cells MultiTracker
// plays none of: libopenmpt, which plays an MTM as MultiTracker does, renders the song alike
// with and without them, loudness and sides. A tremolo and an E8x in their place change it, so
// the comparison hears what a cell does.
TEST(ChangeKinds, CellsReportedAsPlayingTheSameChangeNothingInTheMtm) {
    const struct {
        uint32_t kind;
        SongCell cell;
    } cases[] = {
        {RETRAK_CHANGE_PANNING, {0, 0, 8, 0x40}},
        {RETRAK_CHANGE_PANNING, {0, 0, 8, 0xFF}},
        {RETRAK_CHANGE_FILTER, {0, 0, 14, 0x01}},
        {RETRAK_CHANGE_GLISSANDO, {0, 0, 14, 0x31}},
        {RETRAK_CHANGE_VIBRATO_WAVEFORM, {0, 0, 14, 0x42}},
        {RETRAK_CHANGE_PATTERN_LOOP, {0, 0, 14, 0x62}},
        {RETRAK_CHANGE_TREMOLO_WAVEFORM, {0, 0, 14, 0x72}},
        {RETRAK_CHANGE_INVERT_LOOP, {0, 0, 14, 0xF5}},
    };
    // Alike but for the dither of libopenmpt's 16-bit output, a bit's noise: the controls move
    // a window's RMS by hundredths.
    constexpr double DITHER_RMS = 1e-4;
    constexpr double DITHER_POWER_SHARE = 1e-3;
    const auto same = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        const Rendering x = render_in_openmpt(a);
        const Rendering y = render_in_openmpt(b);
        const StereoBalance sides_x = stereo_balance_in_openmpt(a, ALL_CHANNELS);
        const StereoBalance sides_y = stereo_balance_in_openmpt(b, ALL_CHANNELS);
        const auto close = [](double p, double q) {
            return std::abs(p - q) <= DITHER_POWER_SHARE * std::max(p, q);
        };
        bool equal = x.stretches.size() == y.stretches.size() &&
                     close(sides_x.left_power, sides_y.left_power) &&
                     close(sides_x.right_power, sides_y.right_power);
        for (size_t i = 0; equal && i < x.stretches.size(); ++i) {
            const std::vector<double>& p = x.stretches[i].rms;
            const std::vector<double>& q = y.stretches[i].rms;
            equal = p.size() == q.size();
            for (size_t w = 0; equal && w < p.size(); ++w) {
                equal = std::abs(p[w] - q[w]) <= DITHER_RMS;
            }
        }
        return equal;
    };
    const std::vector<uint8_t> without = mtm_bytes(song_with_cells({}, false));
    for (const auto& c : cases) {
        SCOPED_TRACE(retrak::change_name(c.kind));
        EXPECT_FALSE(retrak::describe({c.kind, false, 1, 0, 0, 0, 0}).empty());
        const std::vector<uint8_t> with = mtm_bytes(song_with_cells(c.cell, true));
        EXPECT_TRUE(same(with, without)) << "the cell changes libopenmpt's MTM";
        // And the library says so of the kind.
        std::vector<uint8_t> s3m;
        const retrak::Result result =
            retrak::convert_buffer("cells", with.data(), with.size(), s3m, {});
        ASSERT_EQ(result.changes.size(), 1u);
        EXPECT_EQ(result.changes[0].kind, c.kind);
        EXPECT_FALSE(result.changes[0].plays_differently);
    }
    for (const SongCell control : {SongCell{0, 0, 7, 0x48}, SongCell{0, 0, 14, 0x80}}) {
        EXPECT_FALSE(same(mtm_bytes(song_with_cells(control, true)), without))
            << "effect " << int(control.command) << " " << int(control.parameter);
    }
}

// The balance of made-up powers: equal sides, one side twice the other, and sides past the
// limit or alone held at it.
TEST(StereoBalance, LeftOverRightHeldWithinTheLimit) {
    const struct {
        double left, right, db;
    } cases[] = {{1, 1, 0},     {2, 1, 3.0103}, {1, 2, -3.0103},
                 {1000, 1, 20}, {0, 1, -20},    {1, 0, 20}};
    for (const auto& c : cases) {
        EXPECT_NEAR(balance_db(StereoBalance{"", c.left, c.right}, 20), c.db, 1e-4)
            << c.left << " " << c.right;
    }
}

// One sample per finetune, -8 to 7, each a sine of 50 bytes per period over 100000 bytes (so
// that -r shrinks it, to 32 bytes per period), each playing alone in an order of its own.
// The note is the C that plays at the sample's rate: at higher notes the players' period
// tables round by several cents.
MtmSong finetune_song() {
    MtmSong song;
    song.name = "every finetune";
    song.channel_count = 1;
    song.orders.clear();
    song.patterns.clear();
    std::vector<uint8_t> sine(100000);
    for (size_t i = 0; i < sine.size(); ++i) {
        sine[i] = static_cast<uint8_t>(128 + std::lround(100 * std::sin(2 * M_PI * i / 50.0)));
    }
    for (int f = -8; f < 8; ++f) {
        const auto s = static_cast<uint8_t>(f + 8);
        song.samples.push_back(
            SongSample{"finetune " + std::to_string(f), sine, {}, 0, 0, static_cast<int8_t>(f)});
        // Held for 16 rows.
        song.tracks.push_back(
            make_track({{0, {24, static_cast<uint8_t>(s + 1), 0, 0}}, {15, {0, 0, 13, 0}}}));
        song.patterns.push_back(make_pattern({static_cast<uint16_t>(s + 1)}));
        song.orders.push_back(s);
    }
    return song;
}

double cents(double frequency, double reference) {
    return 1200 * std::log2(frequency / reference);
}

// Each sample's pitch: the S3M's within 5 cents of the MTM's, in libopenmpt, which applies
// the finetunes of an MTM. The MTM's own steps are checked too, so the test cannot pass by a
// player ignoring finetunes on both sides.
TEST(FinetuneSound, EverySamplePlaysAtItsPitch) {
    constexpr double MAX_CENTS = 5;
    const std::vector<uint8_t> mtm = mtm_bytes(finetune_song());
    const std::vector<double> heard_mtm = order_frequencies_in_openmpt(mtm);
    ASSERT_EQ(heard_mtm.size(), 16u);
    for (int f = -8; f < 8; ++f) {
        // libopenmpt's MTM steps follow its period tables, a cent or two from 12.5 f.
        EXPECT_NEAR(cents(heard_mtm[static_cast<size_t>(f + 8)], heard_mtm[8]), 12.5 * f, 3)
            << "finetune " << f << " in the MTM";
    }
    for (const bool shrink : {false, true}) {
        retrak::Options options;
        options.shrink_long_samples = shrink;
        std::vector<uint8_t> s3m;
        const retrak::Result result =
            retrak::convert_buffer("finetune", mtm.data(), mtm.size(), s3m, options);
        ASSERT_EQ(result.status, 0) << result.reason;
        const std::vector<double> heard_s3m = order_frequencies_in_openmpt(s3m);
        ASSERT_EQ(heard_s3m.size(), 16u);
        double largest = 0;
        int largest_finetune = 0;
        for (int f = -8; f < 8; ++f) {
            const auto i = static_cast<size_t>(f + 8);
            const double off = cents(heard_s3m[i], heard_mtm[i]);
            EXPECT_LE(std::abs(off), MAX_CENTS)
                << "finetune " << f << (shrink ? " with -r" : "") << ": " << heard_mtm[i]
                << " Hz as MTM, " << heard_s3m[i] << " Hz as S3M";
            if (std::abs(off) > std::abs(largest)) {
                largest = off;
                largest_finetune = f;
            }
        }
        std::printf(
            "every finetune%s in libopenmpt: the largest pitch difference %+.2f cents "
            "(finetune %d)\n",
            shrink ? " with -r" : "", largest, largest_finetune);
    }
}

class SongSetSound : public testing::TestWithParam<NamedSong> {};

// By the file names retrak_make_songs gives them, as retrak-batch --verify knows them.
TEST_P(SongSetSound, SoundsLikeTheMtm) {
    judge_song(GetParam().name + ".mtm", GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Judge, SongSetSound, testing::ValuesIn(converter_song_set()),
                         [](const testing::TestParamInfo<NamedSong>& info) {
                             return info.param.name;
                         });

class CorpusSound : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(CorpusSound, SoundsLikeTheMtm) {
    judge_song(GetParam().filename().string(), read_file(GetParam().string()));
}

INSTANTIATE_TEST_SUITE_P(Judge, CorpusSound, testing::ValuesIn(corpus_songs()),
                         [](const testing::TestParamInfo<std::filesystem::path>& info) {
                             std::string name = info.param.stem().string();
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusSound);

TEST(CorpusSound, CollectionPresent) {
    SKIP_WITHOUT_CORPUS();
}

}  // namespace
