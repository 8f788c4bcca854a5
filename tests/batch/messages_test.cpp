// The lines retrak-batch prints, formatted in memory.
#include <gtest/gtest.h>

#include "messages.h"

namespace {

// Units step by 1000, with one decimal below 10 and none from there on. The form is chosen after
// rounding: 9949 gives 9.9 KB but 9950 gives 10 KB, and 999500 would round to 1000 KB, so it moves
// up to 1.0 MB.
TEST(BatchMessages, SizesInPowersOfAThousand) {
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "0 bytes"},          {1, "1 byte"},
        {999, "999 bytes"},      {1000, "1.0 KB"},
        {9949, "9.9 KB"},        {9950, "10 KB"},
        {999499, "999 KB"},      {999500, "1.0 MB"},
        {210'000'000, "210 MB"}, {1'500'000'000, "1.5 GB"},
        {UINT64_MAX, "18 EB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(human_bytes(bytes), text) << bytes;
    }
}

// Gives the dry-run fields the same numbers as the real ones, so one tally suits both forms of
// summary_line. cut_short and not_started keep their defaults until a caller sets them.
Tally tally(uint64_t converted, uint64_t bytes, uint64_t skipped, uint64_t failed,
            uint64_t conflicts) {
    Tally t;
    t.converted = converted;
    t.converted_bytes = bytes;
    t.to_convert = converted;
    t.to_convert_bytes = bytes;
    t.skipped = skipped;
    t.failed = failed;
    t.conflicts = conflicts;
    return t;
}

TEST(BatchMessages, SummaryLeavesOutWhatDidNotHappen) {
    EXPECT_EQ(summary_line(tally(1523, 210'000'000, 12, 3, 2), 2.1, false),
              "Converted 1523 songs (210 MB) in 2.1 s; 12 skipped, 3 failed, 2 conflicts");
    EXPECT_EQ(summary_line(tally(200, 39'400'000, 0, 0, 0), 0.04, false),
              "Converted 200 songs (39 MB) in 0.0 s");
    EXPECT_EQ(summary_line(tally(1, 16109, 0, 0, 1), 0.2, false),
              "Converted 1 song (16 KB) in 0.2 s; 1 conflict");
    EXPECT_EQ(summary_line(tally(0, 0, 5, 0, 0), 125.4, false),
              "Converted 0 songs (0 bytes) in 125 s; 5 skipped");
    // The 9.0 seconds are passed in but must not show up: a dry run's summary has no time.
    EXPECT_EQ(summary_line(tally(3, 48'000, 1, 0, 0), 9.0, true),
              "Would convert 3 songs (48 KB); 1 skipped");
    Tally troubled = tally(5, 80'000, 1, 2, 0);
    troubled.cut_short = 2;
    troubled.not_started = 7;
    EXPECT_EQ(summary_line(troubled, 1.0, false),
              "Converted 5 songs (80 KB) in 1.0 s; 2 cut short, 1 skipped, 2 failed, 7 not "
              "started");
    EXPECT_EQ(summary_line(troubled, 1.0, true),
              "Would convert 5 songs (80 KB); 2 cut short, 1 skipped, 2 would fail, 7 not started");
}

TEST(BatchMessages, TallyCountsEachOutcome) {
    std::vector<Song> songs(9);
    const Outcome outcomes[] = {Outcome::converted,  Outcome::converted,   Outcome::skipped,
                                Outcome::failed,     Outcome::conflict,    Outcome::conflict,
                                Outcome::to_convert, Outcome::not_started, Outcome::failed};
    for (size_t i = 0; i < songs.size(); ++i) {
        songs[i].outcome = outcomes[i];
        // Sizes differ from song to song, so the totals below can be traced: the converted songs
        // give 1000 + 2000, the one to convert gives 7000. The 10 missing bytes of songs[1] are
        // not taken off.
        songs[i].input_bytes = 1000 * (i + 1);
    }
    // Cut short and converted counts; cut short and failed (--strict) is a failure only.
    songs[1].missing_input_bytes = 10;
    songs[8].missing_input_bytes = 10;
    const Tally counted = tally_songs(songs);
    EXPECT_EQ(counted.converted, 2u);
    EXPECT_EQ(counted.converted_bytes, 3000u);
    EXPECT_EQ(counted.to_convert, 1u);
    EXPECT_EQ(counted.to_convert_bytes, 7000u);
    EXPECT_EQ(counted.skipped, 1u);
    EXPECT_EQ(counted.failed, 2u);
    EXPECT_EQ(counted.conflicts, 2u);
    EXPECT_EQ(counted.not_started, 1u);
    EXPECT_EQ(counted.cut_short, 1u);
}

// One Song is changed step by step, so the order of the blocks matters: output_bytes and reason
// stay set once given, and later lines also check that they are left out where they don't belong.
TEST(BatchMessages, SongLines) {
    Song song;
    song.input = "m/a b.mtm";
    song.output = "m/a b.s3m";
    EXPECT_EQ(song_line(song, true), "would convert m/a b.mtm -> m/a b.s3m");
    song.outcome = Outcome::converted;
    song.output_bytes = 15056;
    EXPECT_EQ(song_line(song, false), "converted m/a b.mtm -> m/a b.s3m (15056 bytes)");
    song.reason = "why";
    song.outcome = Outcome::skipped;
    EXPECT_EQ(song_line(song, false), "skipped m/a b.mtm: why");
    song.outcome = Outcome::failed;
    EXPECT_EQ(song_line(song, false), "failed m/a b.mtm: why");
    EXPECT_EQ(song_line(song, true), "would fail m/a b.mtm: why");
    song.outcome = Outcome::conflict;
    EXPECT_EQ(song_line(song, true), "conflict m/a b.mtm: why");
    // The reason is still "why" here, yet this outcome prints its own fixed text.
    song.outcome = Outcome::not_started;
    EXPECT_EQ(song_line(song, false), "not started m/a b.mtm: the output disk is full");
    song.outcome = Outcome::converted;
    song.missing_input_bytes = 1;
    EXPECT_EQ(song_line(song, false),
              "warning m/a b.mtm: cut short, 1 byte missing (read as zeros); converted to "
              "m/a b.s3m (15056 bytes)");
    song.outcome = Outcome::to_convert;
    song.missing_input_bytes = 4000;
    // No output size here, although output_bytes is still 15056 from the steps above.
    EXPECT_EQ(song_line(song, true),
              "warning m/a b.mtm: cut short, 4000 bytes missing (read as zeros); would convert "
              "to m/a b.s3m");
}

// A song counts once as playing differently but once under each of its kinds: songs 0 and 1 give 2
// with shrunk samples, and song 0 also gives the 1 with slides. Its pattern loop does not put it
// among the songs that only lost cells; those are songs 2 and 3, which have nothing else.
TEST(BatchMessages, TheChangesLineSeparatesSongsThatPlayDifferently) {
    const retrak::Change loop = {RETRAK_CHANGE_PATTERN_LOOP, false, 3, 2, 0, 4, 0};
    const retrak::Change shrunk = {RETRAK_CHANGE_SHRUNK_SAMPLE, true, 1, -1, -1, -1, 3};
    const retrak::Change slides = {RETRAK_CHANGE_SLIDE_ON_SHRUNK, true, 5, 0, 1, 2, 3};
    const retrak::Change cut = {RETRAK_CHANGE_CUT_SHORT, true, 40, -1, -1, -1, 0};
    const std::vector<std::vector<retrak::Change>> changes = {
        {loop, shrunk, slides}, {shrunk}, {loop}, {loop}, {cut}, {}, {shrunk}};
    std::vector<Song> songs(changes.size());
    for (size_t i = 0; i < songs.size(); ++i) {
        songs[i].outcome = Outcome::converted;
        songs[i].changes = changes[i];
    }
    // A failed song's changes are not counted; a song only cut short counts as cut short.
    songs.back().outcome = Outcome::failed;
    songs[4].missing_input_bytes = 40;
    const Tally counted = tally_songs(songs);
    EXPECT_EQ(changes_line(counted),
              "2 songs play differently: 2 with shrunk samples, 1 with slides on shrunk samples; "
              "2 songs only lost cells nothing plays");
    EXPECT_EQ(changes_line(tally_songs({songs[2]})), "1 song only lost cells nothing plays");
    EXPECT_EQ(changes_line(tally_songs({songs[1]})),
              "1 song plays differently: 1 with shrunk samples");
    // A song only cut short and a song without changes leave nothing to say, so the line is empty.
    EXPECT_EQ(changes_line(tally_songs({songs[4], songs[5]})), "");

    // -v: each kind after the song's line.
    Song song = songs[0];
    song.input = "a.mtm";
    song.output = "a.s3m";
    song.output_bytes = 100;
    // The kinds follow in the order of the song's changes. Building the text with retrak::describe
    // leaves the wording of each kind out of this test.
    EXPECT_EQ(song_line(song, false),
              "converted a.mtm -> a.s3m (100 bytes) | " + retrak::describe(loop) + " | " +
                  retrak::describe(shrunk) + " | " + retrak::describe(slides));
}

TEST(BatchMessages, ProgressShowsRateAndTimeLeftOnceThereIsARate) {
    Progress progress;
    progress.songs_total = 1523;
    progress.bytes_total = 210'000'000;
    EXPECT_EQ(progress_line(progress, 0.0, 200), "0/1523 songs, 0 bytes/210 MB");
    progress.songs_done = 412;
    progress.bytes_done = 58'000'000;
    progress.failed = 2;
    // 58 MB in 2 s is 29 MB/s, and the 152 MB left at that rate take 5.2 s, shown as 0:05.
    EXPECT_EQ(progress_line(progress, 2.0, 200),
              "412/1523 songs, 58 MB/210 MB, 29 MB/s, 0:05 left, 2 failed");
    progress.bytes_done = 1'000'000;
    // The rate is 277.8 bytes/s, printed cut to 277, but the time left uses the uncut rate:
    // 209,000,000 bytes then take 752,400 s, exactly 209 hours. With 277 it would be over half an
    // hour more.
    EXPECT_EQ(progress_line(progress, 3600.0, 200),
              "412/1523 songs, 1.0 MB/210 MB, 277 bytes/s, 209:00:00 left, 2 failed");
}

// The line may fill at most one column less than the width: 12 columns show 11 characters, and the
// full text needs its own size plus 1.
TEST(BatchMessages, ProgressNeverWrapsTheTerminal) {
    Progress progress;
    progress.songs_total = 1523;
    progress.bytes_total = 210'000'000;
    const std::string full = progress_line(progress, 0.0, 200);
    EXPECT_EQ(progress_line(progress, 0.0, 12), full.substr(0, 11));
    EXPECT_EQ(progress_line(progress, 0.0, full.size() + 1), full);
}

// The second argument is the length of the line drawn before. With "ab" over 5 characters, 3
// spaces wipe the rest, and the text is written again so that the cursor ends right after it. An
// empty text wipes the line and returns to its start.
TEST(BatchMessages, RedrawingBlanksWhatALongerLineLeft) {
    EXPECT_EQ(redraw_text("abc", 0), "\rabc");
    EXPECT_EQ(redraw_text("abc", 3), "\rabc");
    EXPECT_EQ(redraw_text("ab", 5), "\rab   \rab");
    EXPECT_EQ(redraw_text("", 4), "\r    \r");
}

}  // namespace
