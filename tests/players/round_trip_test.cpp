// Every song converted by the built retrak, then loaded on both sides by libxmp and libopenmpt.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "cli_runner.h"
#include "convert_helpers.h"
#include "corpus_dir.h"
#include "player_songs.h"
#include "round_trip.h"
#include "s3m/effect_table.h"
#include "support/bytes.h"

namespace fs = std::filesystem;

namespace {

// Runs retrak on the song in a fresh directory, as a user would, and returns the S3M bytes.
std::vector<uint8_t> convert_with_retrak(const std::vector<uint8_t>& mtm, bool shrink) {
    const fs::path dir = make_temp_dir("retrak-players");
    if (dir.empty()) {
        ADD_FAILURE() << "no temporary directory";
        return {};
    }
    const std::string s3m = retrak_conversion(
        dir, mtm, shrink ? std::vector<std::string>{"-r"} : std::vector<std::string>{});
    fs::remove_all(dir);
    return std::vector<uint8_t>(s3m.begin(), s3m.end());
}

std::string known_summary(const RoundTripReport& report) {
    std::string text;
    for (size_t i = 0; i < report.known_seen.size(); ++i) {
        if (report.known_seen[i] != 0) {
            text += "    " + std::to_string(report.known_seen[i]) + " x " +
                    KNOWN_DIFFERENCES[i].what + "\n";
        }
    }
    return text;
}

// The whole judgement of one song, without and with -r. `may_refuse_input` is for songs from
// the collection, some of which no player reads as MTM.
void judge(const std::string& name, const std::vector<uint8_t>& mtm, bool may_refuse_input) {
    for (const bool shrink : {false, true}) {
        SCOPED_TRACE(name + (shrink ? " with -r" : ""));
        const std::vector<uint8_t> s3m = convert_with_retrak(mtm, shrink);
        ASSERT_FALSE(s3m.empty());

        const RoundTripReport xmp = compare_in_xmp(mtm, s3m, shrink);
        if (may_refuse_input && xmp.refusal.rfind("MTM:", 0) == 0) {
            std::printf("%s: not compared in libxmp, %s\n", name.c_str(), xmp.refusal.c_str());
        } else {
            EXPECT_EQ(xmp.refusal, "");
            for (const std::string& difference : xmp.differences) {
                ADD_FAILURE() << name << (shrink ? " -r" : "") << ": " << difference;
            }
            if (name == "every_effect") {
                // The song holds a cell of every mended row: each must have been heard.
                for (size_t i = 0; i < effect_translation_rows; ++i) {
                    const char* mended = effect_translation[i].mended;
                    EXPECT_TRUE(mended[0] == 0 || xmp.mended_rows_heard.count(mended) == 1)
                        << "no cell of the mended row played as the MTM's action: " << mended;
                }
            }
            std::printf(
                "%s%s: %u cells of the mended kinds play the MTM action; libxmp known "
                "differences:\n%s",
                name.c_str(), shrink ? " -r" : "", xmp.actions_kept, known_summary(xmp).c_str());
        }

        const OpenmptSummary mpt = compare_in_openmpt(mtm, s3m);
        if (may_refuse_input && mpt.refusal.rfind("MTM:", 0) == 0) {
            std::printf("%s: not compared in libopenmpt, %s\n", name.c_str(), mpt.refusal.c_str());
            continue;
        }
        EXPECT_EQ(mpt.refusal, "");
        for (const std::string& difference : mpt.differences) {
            ADD_FAILURE() << name << (shrink ? " -r" : "") << ": libopenmpt " << difference;
        }
        std::printf("%s%s: libopenmpt duration MTM %.2f s, S3M %.2f s\n", name.c_str(),
                    shrink ? " -r" : "", mpt.mtm_seconds, mpt.s3m_seconds);
    }
}

class GeneratedSong : public testing::TestWithParam<NamedSong> {};

TEST_P(GeneratedSong, IsTheSameSongInBothPlayers) {
    judge(GetParam().name, GetParam().bytes, false);
}

INSTANTIATE_TEST_SUITE_P(Players, GeneratedSong, testing::ValuesIn(converter_song_set()),
                         [](const testing::TestParamInfo<NamedSong>& info) {
                             return info.param.name;
                         });

TEST(CorpusSongs, AreTheSameSongInBothPlayers) {
    SKIP_WITHOUT_CORPUS();
    for (const fs::path& song : corpus_songs()) {
        judge(song.filename().string(), read_file(song.string()), true);
    }
}

// The comparison itself: a converted song passes, and each deliberate fault in the output
// is found and named.
class Comparison : public testing::Test {
  protected:
    void SetUp() override {
        mtm = converter_song_set().front().bytes;  // the demo
        s3m = convert_with_retrak(mtm, false);
        ASSERT_EQ(compare_in_xmp(mtm, s3m, false).differences, std::vector<std::string>{});
    }
    // The position of the first note byte in pattern p that holds a pitch.
    size_t first_note(size_t p) const {
        size_t at = pattern_offset(s3m, static_cast<uint32_t>(p)) + 2;
        for (;;) {
            const uint8_t flag = s3m[at++];
            if (flag == 0) {
                continue;
            }
            if ((flag & 0x20) && s3m[at] != 0xFF) {
                return at;
            }
            at += (flag & 0x20 ? 2 : 0) + (flag & 0x40 ? 1 : 0) + (flag & 0x80 ? 2 : 0);
        }
    }
    std::string first_difference() const {
        const auto report = compare_in_xmp(mtm, s3m, false);
        return report.differences.empty() ? "" : report.differences.front();
    }
    std::vector<uint8_t> mtm, s3m;
};

TEST_F(Comparison, FindsAFlippedNote) {
    const size_t at = first_note(1);
    s3m[at] ^= 0x01;  // one semitone off
    EXPECT_NE(first_difference().find("pattern 1 row"), std::string::npos) << first_difference();
    EXPECT_NE(first_difference().find("note"), std::string::npos) << first_difference();
}

TEST_F(Comparison, FindsAWrongLoopPoint) {
    const size_t header =
        sample_header_offset(s3m, 0);  // the demo's first sample loops over all of it
    put_u32le(&s3m[header + 24], read_u32le(&s3m[header + 24]) - 2);
    EXPECT_EQ(first_difference().rfind("sample 1: loop", 0), 0u) << first_difference();
}

TEST_F(Comparison, FindsTwoOrdersSwapped) {
    std::swap(s3m[96], s3m[97]);
    EXPECT_EQ(first_difference().rfind("song: order list", 0), 0u) << first_difference();
}

TEST_F(Comparison, FindsAChangedSampleByte) {
    const size_t data = sample_data_offset(s3m, 1);
    s3m[data + 100] ^= 0x10;
    EXPECT_EQ(first_difference().rfind("sample 2: data byte 100", 0), 0u) << first_difference();
}

}  // namespace
