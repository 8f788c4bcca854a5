// What becomes of each song before anything is written, and the names that decide it.
#include <gtest/gtest.h>

#include "names.h"
#include "plan.h"

#include <tuple>

namespace fs = std::filesystem;

namespace {

// A song as the walk leaves it; places are given as short strings, as only their equality
// matters.
Song found(const std::string& input, const std::string& output, const std::string& input_place,
           const std::string& output_place, bool output_exists = false) {
    Song song;
    song.input = input;
    song.output = output;
    song.input_place = input_place;
    song.output_place = output_place;
    // The identity starts out equal to the place, so two songs given the same input place count as
    // one file. A test that needs two files folded to one place has to change input_identity
    // afterwards.
    song.input_identity = input_place;
    song.output_exists = output_exists;
    return song;
}

// Gathers the outcomes in list order, so that one comparison checks every song of a plan,
// including those that should have been left alone.
std::vector<Outcome> outcomes(const std::vector<Song>& songs) {
    std::vector<Outcome> all;
    for (const Song& song : songs) {
        all.push_back(song.outcome);
    }
    return all;
}

constexpr Outcome CONVERT = Outcome::to_convert;
constexpr Outcome CONFLICT = Outcome::conflict;
constexpr Outcome SKIPPED = Outcome::skipped;
constexpr Outcome FAILED = Outcome::failed;

// Neither claimant wins: both songs at the place /m/love.s3m are held back, though another song
// stands between them in the list. Each reason names the other song, so the text differs from one
// to the other.
TEST(BatchPlan, SongsSharingAnOutputAreAllConflictsAndTheOthersGoAhead) {
    std::vector<Song> songs = {
        found("m/love.mtm", "m/love.s3m", "/m/love.mtm", "/m/love.s3m"),
        found("m/other.mtm", "m/other.s3m", "/m/other.mtm", "/m/other.s3m"),
        found("m/love.v2.mtm", "m/love.s3m", "/m/love.v2.mtm", "/m/love.s3m"),
    };
    mark_conflicts(songs);
    EXPECT_EQ(outcomes(songs), (std::vector<Outcome>{CONFLICT, CONVERT, CONFLICT}));
    EXPECT_EQ(songs[0].reason, "its output m/love.s3m is also the output of m/love.v2.mtm");
    EXPECT_EQ(songs[2].reason, "its output m/love.s3m is also the output of m/love.mtm");
    // A song that goes ahead carries no reason.
    EXPECT_EQ(songs[1].reason, "");
}

// With more than two claimants the reason names the first other song in list order and counts the
// rest. For a.2.mtm the others are a.mtm and a.1.mtm, hence "a.mtm and 1 other song".
TEST(BatchPlan, ThreeWaysToOneOutputNameTheCount) {
    std::vector<Song> songs = {
        found("a.mtm", "a.s3m", "/a.mtm", "/a.s3m"),
        found("a.1.mtm", "a.s3m", "/a.1.mtm", "/a.s3m"),
        found("a.2.mtm", "a.s3m", "/a.2.mtm", "/a.s3m"),
    };
    mark_conflicts(songs);
    EXPECT_EQ(outcomes(songs), (std::vector<Outcome>{CONFLICT, CONFLICT, CONFLICT}));
    EXPECT_EQ(songs[2].reason, "its output a.s3m is also the output of a.mtm and 1 other song");
}

TEST(BatchPlan, NamesOfOneFileByLetterCaseConflictOnlyWhereTheyAreOneFile) {
    // The walk folds the places on a case-blind file system only.
    const auto pair = [](bool case_blind) {
        return std::vector<Song>{
            found("SONG.MTM", "SONG.s3m", "/SONG.MTM", case_blind ? "/song.s3m" : "/SONG.s3m"),
            found("song.mtm", "song.s3m", "/song.mtm", "/song.s3m"),
        };
    };
    std::vector<Song> case_blind = pair(true);
    mark_conflicts(case_blind);
    EXPECT_EQ(outcomes(case_blind), (std::vector<Outcome>{CONFLICT, CONFLICT}));
    // When the two outputs are spelled differently, the reason gives both spellings, as the reader
    // could not otherwise tell why the names clash.
    EXPECT_EQ(case_blind[0].reason,
              "its output SONG.s3m is the same file as song.s3m, the output of song.mtm");
    std::vector<Song> case_sensitive = pair(false);
    mark_conflicts(case_sensitive);
    EXPECT_EQ(outcomes(case_sensitive), (std::vector<Outcome>{CONVERT, CONVERT}));
}

// An output place equal to another song's input place stops both songs: the one that would write
// and the one whose file would be lost. Only c.mtm, whose places nobody else uses, is converted.
TEST(BatchPlan, AnOutputThatIsAnotherInputHoldsBothBack) {
    std::vector<Song> songs = {
        // a.s3m is a link to b.mtm, so converting a.mtm would overwrite b.mtm.
        found("a.mtm", "a.s3m", "/a.mtm", "/b.mtm"), found("b.mtm", "b.s3m", "/b.mtm", "/b.s3m"),
        found("c.mtm", "c.s3m", "/c.mtm", "/c.s3m"), found("d.mtm", "d.s3m", "/d.mtm", "/d.s3m"),
        found("d.s3m", "d.s3m", "/d.s3m", "/d.s3m"),  // named on the command line
    };
    mark_conflicts(songs);
    EXPECT_EQ(outcomes(songs),
              (std::vector<Outcome>{CONFLICT, CONFLICT, CONVERT, CONFLICT, CONFLICT}));
    // The text uses the names, a.s3m and b.mtm, although the match was made on the shared place
    // /b.mtm.
    EXPECT_EQ(songs[0].reason, "its output a.s3m would overwrite b.mtm");
    EXPECT_EQ(songs[1].reason, "it would be overwritten by the output of a.mtm");
    // Sharing an output as well, the overwriting is what each is told.
    EXPECT_EQ(songs[3].reason, "its output d.s3m would overwrite d.s3m");
    // Three things are true of this song: its output is its own input, it shares that output with
    // d.mtm, and d.mtm would overwrite it. The last is the one reported.
    EXPECT_EQ(songs[4].reason, "it would be overwritten by the output of d.mtm");
}

// One song is enough for a conflict when its output place equals its own input place. It gets its
// own wording, since there is no other song to name.
TEST(BatchPlan, AnOutputThatIsItsOwnInputIsAConflict) {
    std::vector<Song> songs = {found("x.s3m", "x.s3m", "/x.s3m", "/x.s3m")};
    mark_conflicts(songs);
    EXPECT_EQ(songs[0].outcome, CONFLICT);
    EXPECT_EQ(songs[0].reason, "its output x.s3m is the input itself");
}

// A failed song claims no output. Both songs lead to /gone/a.s3m, yet the second is still
// converted, because the first will write nothing.
TEST(BatchPlan, FailedSongsTakeNoPart) {
    std::vector<Song> songs = {
        found("gone/a.mtm", "gone/a.s3m", "/gone/a.mtm", "/gone/a.s3m"),
        found("gone/a.v2.mtm", "gone/a.s3m", "/gone/a.v2.mtm", "/gone/a.s3m"),
    };
    // The failure has to be set before mark_conflicts runs, as that call decides from the outcomes
    // it finds in the list.
    songs[0].outcome = FAILED;
    songs[0].reason = "Error opening gone/a.mtm";
    mark_conflicts(songs);
    EXPECT_EQ(outcomes(songs), (std::vector<Outcome>{FAILED, CONVERT}));
    // The first error is kept; marking conflicts must not replace it with a reason of its own.
    EXPECT_EQ(songs[0].reason, "Error opening gone/a.mtm");
}

TEST(BatchPlan, ASongFoundTwiceForTheSameOutputIsConvertedOnce) {
    std::vector<Song> songs = {
        found("m/s/a.mtm", "m/s/a.s3m", "/m/s/a.mtm", "/m/s/a.s3m"),
        found("m/s/b.mtm", "m/s/b.s3m", "/m/s/b.mtm", "/m/s/b.s3m"),
        found("m/s/../s/a.mtm", "m/s/../s/a.s3m", "/m/s/a.mtm", "/m/s/a.s3m"),
        // The same input mirrored to a second place under -o is a second output.
        found("m/s/a.mtm", "out/a.s3m", "/m/s/a.mtm", "/out/a.s3m"),
    };
    // Repeats have to go before conflicts are marked. Left in, the two spellings of a.mtm would
    // share the output place /m/s/a.s3m and hold each other back.
    drop_repeated_songs(songs);
    // An ASSERT rather than an EXPECT, because the lines below index the list and must not run on
    // a shorter one.
    ASSERT_EQ(songs.size(), 3u);
    EXPECT_EQ(songs[0].input, "m/s/a.mtm");
    EXPECT_EQ(songs[1].input, "m/s/b.mtm");
    EXPECT_EQ(songs[2].output, "out/a.s3m");
    mark_conflicts(songs);
    // Two songs may share an input: a.mtm is read twice and written to two places, which is no
    // conflict.
    EXPECT_EQ(outcomes(songs), (std::vector<Outcome>{CONVERT, CONVERT, CONVERT}));
}

TEST(BatchPlan, TwoFilesWhoseNamesFoldToOnePlaceAreNoRepeatButAConflict) {
    // SONG.MTM and song.mtm listed side by side on a case-blind system: two files, one output.
    std::vector<Song> songs = {
        found("m/SONG.MTM", "m/SONG.s3m", "/m/song.mtm", "/m/song.s3m"),
        found("m/song.mtm", "m/song.s3m", "/m/song.mtm", "/m/song.s3m"),
    };
    // Sets the first file apart from the second, whose identity stays /m/song.mtm. Without this
    // line the two would agree in identity and in both places, and one would be dropped as a
    // repeat instead of being reported.
    songs[0].input_identity = "/m/SONG.MTM";
    drop_repeated_songs(songs);
    ASSERT_EQ(songs.size(), 2u);
    mark_conflicts(songs);
    EXPECT_EQ(outcomes(songs), (std::vector<Outcome>{CONFLICT, CONFLICT}));
    EXPECT_EQ(songs[0].reason,
              "its output m/SONG.s3m is the same file as m/song.s3m, the output of m/song.mtm");
}

// Conflicts are marked first, and a conflict is final: both c songs have an existing output, yet
// they stay conflicts with and without force.
TEST(BatchPlan, ExistingOutputsAreSkippedUnlessForced) {
    const std::vector<Song> found_songs = {
        found("a.mtm", "a.s3m", "/a.mtm", "/a.s3m", true),
        found("b.mtm", "b.s3m", "/b.mtm", "/b.s3m", false),
        found("c.mtm", "c.s3m", "/c.mtm", "/c.s3m", true),
        found("c.2.mtm", "c.s3m", "/c.2.mtm", "/c.s3m", true),
    };
    // The marking functions change the songs in place, so each half of the test starts from a
    // fresh copy of the constant list.
    std::vector<Song> songs = found_songs;
    mark_conflicts(songs);
    mark_existing_outputs(songs, false);
    EXPECT_EQ(outcomes(songs), (std::vector<Outcome>{SKIPPED, CONVERT, CONFLICT, CONFLICT}));
    EXPECT_EQ(songs[0].reason, "a.s3m exists (-f replaces it)");
    songs = found_songs;
    mark_conflicts(songs);
    // Force turns the skipped a.mtm back into a conversion but does not choose between the two
    // songs that claim c.s3m.
    mark_existing_outputs(songs, true);
    EXPECT_EQ(outcomes(songs), (std::vector<Outcome>{CONVERT, CONVERT, CONFLICT, CONFLICT}));
}

TEST(BatchNames, SongsAreNamedDotMtmInAnyCase) {
    for (const char* name :
         {"a.mtm", "A.MTM", "Song.Mtm", "love.v2.mtm", "two words.mTm", "Ünï.MTM", ".hidden.mtm"}) {
        EXPECT_TRUE(is_song_name(name)) << name;
    }
    // The ending needs its dot and at least one character before it, so amtm and a bare .mtm are
    // refused, while .hidden.mtm above is a song.
    for (const char* name : {".mtm", "a.mtm.bak", "a.s3m", "amtm", "a.mt", "a.mtmx", "a.xm"}) {
        EXPECT_FALSE(is_song_name(name)) << name;
    }
}

// Names with control characters are shown as ls shows them, so that bash reads each back as
// the name; others as they are.
TEST(BatchNames, ControlCharactersAreQuotedForLines) {
    // The name is cut into runs: ordinary characters go in '...', neighbouring control characters
    // together in one $'...'. Those without a short escape get three octal digits, so 0x1b becomes
    // \033 and 0x7f becomes \177. An apostrophe is rewritten as '\'' only once the name has to be
    // quoted; it's.mtm alone stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain name.mtm", "plain name.mtm"},
        {"it's.mtm", "it's.mtm"},
        {"a\nb.mtm", "'a'$'\\n''b.mtm'"},
        {"\ttab.mtm", "$'\\t''tab.mtm'"},
        {"end\r", "'end'$'\\r'"},
        {"esc\x1b[2J\x7f.mtm", "'esc'$'\\033''[2J'$'\\177''.mtm'"},
        {"two\n\n.mtm", "'two'$'\\n\\n''.mtm'"},
        {"it's\n.mtm", "'it'\\''s'$'\\n''.mtm'"},
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(shown_name(name), shown) << name;
    }
    // In a message only the control characters are quoted and the words around them stay bare,
    // unlike shown_name, which quotes the whole name.
    EXPECT_EQ(shown_text("cannot create the folder a\nb: Permission denied"),
              "cannot create the folder a$'\\n'b: Permission denied");
    EXPECT_EQ(shown_text("no control"), "no control");
}

TEST(BatchNames, OutputsGoBesideTheInputOrMirroredUnderTheOutputFolder) {
    // An empty output_folder means beside the input. Otherwise the folders come from relative, not
    // from input: m/a.b.c.MTM with the relative path d1/a.b.c.MTM goes to out/d1.
    struct NameCase {
        const char* input;
        const char* relative;
        const char* output_folder;
        bool names_full;
        const char* output;
    };
    // Without names_full the file name is cut at its first dot, so SONG.V2.MTM gives SONG.s3m;
    // dots in folder names never count. With it, a leading dot starts no ending, so .hidden
    // becomes .hidden.s3m.
    const NameCase cases[] = {
        {"music/sub/SONG.V2.MTM", "sub/SONG.V2.MTM", "", false, "music/sub/SONG.s3m"},
        {"old.dir/song.mtm", "song.mtm", "", false, "old.dir/song.s3m"},
        {"music/sub/SONG.V2.MTM", "sub/SONG.V2.MTM", "out", false, "out/sub/SONG.s3m"},
        {"music/sub/SONG.V2.MTM", "sub/SONG.V2.MTM", "out/", false, "out/sub/SONG.s3m"},
        {"music/old.dir/a.mtm", "old.dir/a.mtm", "/srv/out", false, "/srv/out/old.dir/a.s3m"},
        {"/media/cd/x y.mtm", "x y.mtm", "./out", false, "out/x y.s3m"},
        // --names full: cut at the last dot of the file name.
        {"music/sub/SONG.V2.MTM", "sub/SONG.V2.MTM", "", true, "music/sub/SONG.V2.s3m"},
        {"old.dir/song.mtm", "song.mtm", "", true, "old.dir/song.s3m"},
        {"old.dir/song", "song", "", true, "old.dir/song.s3m"},
        {"m/.hidden", ".hidden", "", true, "m/.hidden.s3m"},
        {"m/.hidden.v2.mtm", ".hidden.v2.mtm", "", true, "m/.hidden.v2.s3m"},
        {"m/a.b.c.MTM", "d1/a.b.c.MTM", "out", true, "out/d1/a.b.c.s3m"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(output_name_in(c.input, c.relative, c.output_folder, c.names_full), c.output)
            << c.input;
    }
}

TEST(BatchNames, ExcludePatternsMatchAsAShellMatchesNames) {
    // The pattern must cover the whole name, and a star may stand for nothing: a*a*a matches aaa
    // but not aa, as each letter needs a character of its own. In a set, both ! and ^ negate, a ]
    // in first place and a - in last place are plain members, and a backslash makes the next
    // character plain.
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"*.bak", "song.mtm.bak", true},
        {"*.bak", "song.mtm", false},
        {"*", "", true},
        {"*", "anything", true},
        {"old*", "old", true},
        {"old*", "Old songs", false},  // letter case counts
        {"?.mtm", "a.mtm", true},
        {"?.mtm", "ab.mtm", false},
        {"*a*b*c", "xxaxxbxxc", true},
        {"*a*b*c", "xxaxxcxxb", false},
        {"a*a*a", "aaa", true},
        {"a*a*a", "aa", false},
        {"[Tt]emp", "temp", true},
        {"[Tt]emp", "Temp", true},
        {"[!T]emp", "Temp", false},
        {"[^T]emp", "temp", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"[abc", "[abc", true},  // never closed: the characters themselves
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"Ünï*", "Ünïcode", true},
        {"*.[mM][tT][mM]", "Song.MtM", true},
    };
    for (const auto& [pattern, name, matches] : cases) {
        EXPECT_EQ(glob_match(pattern, name), matches) << pattern << " against " << name;
    }
}

TEST(BatchNames, APathStandsUnderItsLastComponent) {
    // The expected names are taken from the folder the test runs in, as "." and ".." have no name
    // of their own. Run in /w/tests, they would stand under tests and w.
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(path_name_of("music/d1"), "d1");
    EXPECT_EQ(path_name_of("music/d1/"), "d1");
    EXPECT_EQ(path_name_of("music/d1/./"), "d1");
    EXPECT_EQ(path_name_of("d2"), "d2");
    EXPECT_EQ(path_name_of("."), cwd.filename());
    EXPECT_EQ(path_name_of("./"), cwd.filename());
    EXPECT_EQ(path_name_of(".."), cwd.parent_path().filename());
    EXPECT_EQ(path_name_of("/"), "");
}

// The bytes of Ü and ï pass through unchanged, so swapping the case of Ünï changes the n alone.
TEST(BatchNames, CaseFoldingAndSwappingTouchOnlyAsciiLetters) {
    EXPECT_EQ(fold_case("Song 2.MTM"), "song 2.mtm");
    EXPECT_EQ(swap_case("Song 2.MTM"), "sONG 2.mtm");
    EXPECT_EQ(fold_case("Ünï"), "Ünï");
    EXPECT_EQ(swap_case("Ünï@[`{"), "ÜNï@[`{");
    // The letters at either end of the alphabet, and the characters just outside it.
    EXPECT_EQ(fold_case("AZaz@[`{"), "azaz@[`{");
    // The neighbours catch a range that is one too wide: @ (0x40) comes just before A and [ (0x5B)
    // just after Z, and the case offset of 0x20 would turn them into ` and {.
    EXPECT_EQ(swap_case("AZaz@[`{"), "azAZ@[`{");
}

}  // namespace
