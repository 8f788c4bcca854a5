// What a conversion reports it changed: one generated song per kind in the library's result,
// the sentences, the note cut's bytes, and the counts of the shared collection.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "change_songs.h"
#include "convert_helpers.h"
#include "corpus_dir.h"
#include "retrak.hpp"

namespace {

// Converts under a fixed name and returns the result. The output goes to a local buffer first, so
// callers interested in the changes alone need not supply one; when a pointer is given, its vector
// is replaced whatever the status.
retrak::Result convert(const std::vector<uint8_t>& bytes, bool shrink,
                       std::vector<uint8_t>* output = nullptr) {
    retrak::Options options;
    options.shrink_long_samples = shrink;
    std::vector<uint8_t> s3m;
    retrak::Result result =
        retrak::convert_buffer("song.mtm", bytes.data(), bytes.size(), s3m, options);
    if (output != nullptr) {
        *output = s3m;
    }
    return result;
}

// Every field of a change, expected or found, in one line that a difference shows in.
std::string every_field(const retrak::Change& change) {
    // For example "empty-sample-note x6 at 16/0/5 sample 3, plays the same". The numbers are
    // pattern, row and channel, and a -1 for a place that does not apply is printed as it is.
    return retrak::change_name(change.kind) + " x" + std::to_string(change.count) + " at " +
           std::to_string(change.pattern) + "/" + std::to_string(change.row) + "/" +
           std::to_string(change.channel) + " sample " + std::to_string(change.sample) +
           (change.plays_differently ? ", plays differently" : ", plays the same");
}

TEST(ConversionChanges, EachKindIsCountedWithItsFirstPlace) {
    for (const ChangeSong& song : change_song_set()) {
        SCOPED_TRACE(song.name);
        const retrak::Result result = convert(song.bytes, song.shrink_long_samples);
        ASSERT_EQ(result.status, 0) << result.reason;
        std::vector<std::string> found;
        for (const retrak::Change& change : result.changes) {
            found.push_back(every_field(change));
            // rfind from position 0 returns 0 when the sentence starts with the count and a space,
            // and npos otherwise.
            EXPECT_EQ(retrak::describe(change).rfind(std::to_string(change.count) + " ", 0), 0u)
                << retrak::describe(change);
        }
        std::vector<std::string> wanted;
        for (const ExpectedChange& change : song.changes) {
            wanted.push_back(every_field(change));
        }
        // Comparing the lists whole checks the order and number of the changes along with their
        // fields, so a kind that is reported twice or unexpectedly fails too.
        EXPECT_EQ(found, wanted);
    }
}

TEST(ConversionChanges, EveryWayOfConvertingReportsTheSame) {
    for (const ChangeSong& song : change_song_set()) {
        SCOPED_TRACE(song.name);
        retrak::Options options;
        options.shrink_long_samples = song.shrink_long_samples;
        std::vector<uint8_t> output;
        std::vector<retrak::InputPiece> pieces;
        // The whole song as its head: the page's way for a song it holds whole.
        const retrak::Result head =
            retrak::convert_head("song.mtm", song.bytes.data(), song.bytes.size(),
                                 song.bytes.size(), output, pieces, options);
        const retrak::Result whole = convert(song.bytes, song.shrink_long_samples);
        // The loop below indexes both lists by the length of one, so a difference in length must
        // stop the test here.
        ASSERT_EQ(head.changes.size(), whole.changes.size());
        for (size_t i = 0; i < whole.changes.size(); ++i) {
            EXPECT_EQ(every_field(head.changes[i]), every_field(whole.changes[i]));
        }
    }
}

TEST(ConversionChanges, SentencesSayTheCountTheKindAndWhereItFirstHappens) {
    // The values after the kind are: plays differently, count, pattern, row, channel, sample. The
    // cases cover plural and singular wording, changes placed by sample with -1 for the cell, and
    // the unknown kind 99, which gives an empty sentence.
    const struct {
        retrak::Change change;
        const char* sentence;
    } cases[] = {
        {{RETRAK_CHANGE_PATTERN_LOOP, false, 3, 2, 0, 4, 0},
         "3 pattern-loop cells (E6x) not written; MultiTracker plays none (first at pattern 2, "
         "row 0, channel 4)"},
        {{RETRAK_CHANGE_PATTERN_LOOP, false, 1, 0, 63, 31, 0},
         "1 pattern-loop cell (E6x) not written; MultiTracker plays none (first at pattern 0, "
         "row 63, channel 31)"},
        {{RETRAK_CHANGE_SHRUNK_SAMPLE, true, 4, -1, -1, -1, 2},
         "4 samples longer than 64000 bytes shrunk to 64000 (-r), keeping 64000/L of their "
         "bandwidth (first: sample 2)"},
        {{RETRAK_CHANGE_CUT_SHORT, true, 40, -1, -1, -1, 0},
         "40 bytes missing from the end of the file, written as silence"},
        {{99, true, 3, 0, 0, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(retrak::describe(c.change), c.sentence);
    }
    EXPECT_EQ(retrak::change_name(RETRAK_CHANGE_EMPTY_SAMPLE_NOTE), "empty-sample-note");
    // Kinds start above 0 and end at RETRAK_CHANGE_CUT_SHORT; a number just outside either end has
    // an empty name.
    EXPECT_EQ(retrak::change_name(0), "");
    EXPECT_EQ(retrak::change_name(RETRAK_CHANGE_CUT_SHORT + 1), "");

    // As snprintf: the full length back, the buffer cut and ended.
    const retrak_change change = {RETRAK_CHANGE_FILTER, 0, 2, 0, 1, 2, 0};
    // Eight bytes leave room for seven characters and the terminator, hence "2 filte" below, while
    // the returned length is that of the full sentence.
    char small[8];
    const size_t length = retrak_describe_change(&change, small, sizeof small);
    EXPECT_EQ(length,
              retrak::describe(retrak::Change{RETRAK_CHANGE_FILTER, false, 2, 0, 1, 2, 0}).size());
    EXPECT_STREQ(small, "2 filte");
    // A null change gives length 0 and still ends the buffer, so the text left by the previous
    // call must be gone.
    EXPECT_EQ(retrak_describe_change(nullptr, small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
}

// The note and instrument bytes of the entry for a row and channel of a packed pattern.
std::optional<std::pair<uint8_t, uint8_t>> note_at(const std::vector<uint8_t>& s3m,
                                                   uint32_t pattern, uint32_t row,
                                                   uint32_t channel) {
    // A packed S3M pattern opens with a two-byte length, which is skipped to reach the first row.
    size_t position = pattern_offset(s3m, pattern) + 2;
    // Rows are packed with varying sizes and have no index, so the earlier ones must be walked
    // through to find the one wanted. The row asked for must lie within the pattern.
    for (uint32_t r = 0; r <= row; ++r) {
        while (s3m[position] != 0) {
            // The low five bits of the flag are the channel. 0x20 announces a note and an
            // instrument, 0x40 a volume, and 0x80 an effect with its parameter; a zero byte in the
            // flag's place ends the row.
            const uint8_t flag = s3m[position++];
            if (r == row && (flag & 31) == channel && (flag & 0x20) != 0) {
                // The position has already moved past the flag, so it stands on the note, with the
                // instrument next.
                return std::make_pair(s3m[position], s3m[position + 1]);
            }
            // Steps over what the flag announces: with 0xE0 set that is 2 + 1 + 2 = 5 bytes, and
            // with no high bit set it is none.
            position += ((flag & 0x20) ? 2 : 0) + ((flag & 0x40) ? 1 : 0) + ((flag & 0x80) ? 2 : 0);
        }
        ++position;
    }
    // An empty result compares unequal to any pair, so a missing entry fails the caller's check
    // without separate handling.
    return std::nullopt;
}

TEST(ConversionChanges, ANoteOnAnEmptySampleIsWrittenAsANoteCutKeepingItsInstrument) {
    std::vector<uint8_t> song;
    for (const ChangeSong& candidate : change_song_set()) {
        if (candidate.name == "empty-sample-note") {
            song = candidate.bytes;
        }
    }
    // An empty vector means the shared set has no song of that name, and the checks below would
    // have nothing to work on.
    ASSERT_FALSE(song.empty());
    for (const bool shrink : {false, true}) {
        SCOPED_TRACE(shrink ? "with -r" : "without -r");
        std::vector<uint8_t> s3m;
        ASSERT_EQ(convert(song, shrink, &s3m).status, 0);
        // 0xFE is S3M's note cut, and 2 is the instrument that must be kept beside it.
        const std::pair<uint8_t, uint8_t> cut = {0xFE, 2};
        EXPECT_EQ(note_at(s3m, 0, 10, 1), cut);
        EXPECT_EQ(note_at(s3m, 1, 3, 0), cut);
        // No note: the instrument alone, as before. Past the sample records: left as it is.
        EXPECT_EQ(note_at(s3m, 0, 5, 0), std::make_pair(uint8_t{0xFF}, uint8_t{2}));
        EXPECT_EQ(note_at(s3m, 0, 6, 0), std::make_pair(uint8_t{0x54}, uint8_t{9}));
        // An ordinary note on a filled sample stays a note. S3M keeps the octave in the high four
        // bits and the semitone in the low four, so 0x50 is octave 5, semitone 0.
        EXPECT_EQ(note_at(s3m, 0, 0, 0), std::make_pair(uint8_t{0x50}, uint8_t{1}));
    }
}

TEST(ConversionChanges, AFailedConversionReportsNone) {
    // A hundred letters A carry no MTM signature, so there is no song to report changes for.
    const std::vector<uint8_t> not_a_song(100, 0x41);
    EXPECT_TRUE(convert(not_a_song, false).changes.empty());
}

// What the collection's songs report, pinned: a kind gained or lost is a change users see.
TEST(ConversionChanges, TheCollectionsCounts) {
    SKIP_WITHOUT_CORPUS();
    using Counts = std::map<std::string, uint64_t>;
    // The first counts of each pair are without -r, the second with it. Shrinking adds kinds of
    // its own but leaves the others' counts alone: liquid_rave.mtm keeps its 9 and 6 and gains
    // three kinds.
    const std::map<std::string, std::pair<Counts, Counts>> expected = {
        {"liquid_rave.mtm",
         {{{"vibrato-waveform", 9}, {"empty-sample-note", 6}},
          {{"vibrato-waveform", 9},
           {"empty-sample-note", 6},
           {"shrunk-sample", 4},
           {"slide-on-shrunk-sample", 13},
           {"dropped-offset", 1}}}},
        {"tribal_quest.mtm", {{{"fine-volume-slide", 69}}, {{"fine-volume-slide", 69}}}},
        {"what_is_love_ravemix.mtm", {{}, {{"shrunk-sample", 1}, {"dropped-offset", 1}}}},
        {"load_mtm_channels_bound.mtm", {{{"cut-short", 169}}, {{"cut-short", 169}}}},
    };
    for (const auto& path : corpus_songs()) {
        const std::string name = path.filename().string();
        const std::vector<uint8_t> bytes = read_file(path.string());
        for (const bool shrink : {false, true}) {
            SCOPED_TRACE(name + (shrink ? " -r" : ""));
            const retrak::Result result = convert(bytes, shrink);
            Counts found;
            for (const retrak::Change& change : result.changes) {
                // Counts are keyed by name, so this comparison ignores the order of the changes
                // and where they first happen.
                found[retrak::change_name(change.kind)] = change.count;
            }
            const auto known = expected.find(name);
            const Counts none;
            // A song missing from the table is expected to report nothing, so a new song in the
            // collection that does report a change fails until its counts are listed.
            const Counts& wanted = known == expected.end() ? none
                                   : shrink                ? known->second.second
                                                           : known->second.first;
            EXPECT_EQ(found, wanted);
        }
    }
    // Where liquid_rave's notes on the empty sample 3 begin.
    const retrak::Result liquid =
        convert(read_file((corpus_dir() / "liquid_rave.mtm").string()), false);
    // The size is checked before the second entry is used. That entry is the empty-sample note,
    // reported after the vibrato waveform.
    ASSERT_EQ(liquid.changes.size(), 2u);
    EXPECT_EQ(every_field(liquid.changes[1]),
              "empty-sample-note x6 at 16/0/5 sample 3, plays the same");
}

}  // namespace
