// The built retrak binary, run the way a user runs it, in a fresh directory per test.
#include <gtest/gtest.h>

#include <regex>

#include "change_songs.h"
#include "cli_runner.h"
#include "retrak.hpp"

namespace {

// The tests compare this text whole with what follows the banner, so its spaces, tabs and closing
// newline are all part of what is checked.
const char* const USAGE =
    "  ReTrak [FileName] [Options...]\n\tOptions:\n\t-r: Resample samples to big for ST3 et. al. "
    "down to 65k\n";

// The banner line goes through a pattern because its memory figure changes from run to run; the
// usage text after it is fixed and compared exactly.
TEST_F(Cli, NoArgumentsPrintsBannerAndUsage) {
    const CliRun result = run({});
    EXPECT_EQ(result.status, 1);
    // The substring keeps the newline, which the pattern has to match as well. With no newline in
    // the output, find gives npos, adding 1 wraps it to 0, and the empty string then fails the
    // match.
    EXPECT_TRUE(std::regex_match(result.console.substr(0, result.console.find('\n') + 1),
                                 std::regex(" Re-Trak v1 - A Lumtra release coded by Quibb\\.  "
                                            "[0-9]+K free\\.\n")))
        << result.console;
    EXPECT_EQ(after_banner(result), USAGE);
    EXPECT_TRUE(entries().empty());
}

// Takes the figure from Linux's /proc/meminfo. If the file cannot be opened or has no such line,
// the loop runs out and the result is 0, which the caller must check before using it as a bound.
uint64_t available_kib() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        // With a start position of 0, rfind looks at the beginning of the line alone, so this is a
        // prefix test.
        if (line.rfind("MemAvailable:", 0) == 0) {
            // The label is 13 characters long. stoull skips the padding after it and stops at the
            // unit that follows the digits.
            return std::stoull(line.substr(13));
        }
    }
    return 0;
}

// The figure is the system's available memory in KiB, as read just before and after the run
// (other work moves it meanwhile, by far less than the margin): not the free memory, which
// leaves out the page cache, nor the total, nor counted in other units.
TEST_F(Cli, BannerShowsTheMemoryAvailable) {
    const uint64_t before = available_kib();
    const CliRun result = run({});
    const uint64_t after = available_kib();
    // Zero means the figure could not be read, and the bounds below would then mean nothing.
    ASSERT_GT(before, 0u);
    // Eight characters are skipped: the six of "Quibb." and two spaces. stoull stops at the K
    // after the digits.
    const uint64_t shown = std::stoull(result.console.substr(result.console.find("Quibb.") + 8));
    // The accepted range runs from 5% under the smaller reading to 5% over the larger. The
    // division comes first, in whole numbers: 8000050 gives 80000 * 95 = 7600000.
    EXPECT_GE(shown, std::min(before, after) / 100 * 95) << before << " KiB available before";
    EXPECT_LE(shown, std::max(before, after) / 100 * 105) << after << " KiB available after";
}

// Started with standard input closed, the first file it opens is descriptor 0: a song like
// any other.
TEST_F(Cli, ConvertsWithStandardInputClosed) {
    put_song("DEMO.MTM");
    const CliRun usual = run({"DEMO.MTM"});
    ASSERT_EQ(usual.status, 0) << usual.console;
    const std::string expected = slurp(dir / "DEMO.s3m");
    // The usual run's output is removed so that the file found later can only come from the second
    // run.
    fs::remove(dir / "DEMO.s3m");
    const CliRun closed = run({"DEMO.MTM"}, [] { close(0); });
    EXPECT_EQ(closed.status, 0) << closed.console;
    // The figure must start with a digit from 1 to 9, which rules out a banner showing 0K; the
    // pattern in the usage test would let that through.
    EXPECT_TRUE(std::regex_search(closed.console, std::regex("Quibb\\.  [1-9][0-9]*K free\\.\n")))
        << closed.console;
    // The banners are left out of the comparison because the memory figure may differ between the
    // two runs.
    EXPECT_EQ(after_banner(closed), after_banner(usual));
    EXPECT_TRUE(slurp(dir / "DEMO.s3m") == expected);
    EXPECT_EQ(entries(), (std::vector<std::string>{"DEMO.MTM", "DEMO.s3m"}));
}

TEST_F(Cli, ConvertsAndReportsTheSizeOnDisk) {
    put_song("DEMO.MTM");
    const CliRun result = run({"DEMO.MTM"});
    ASSERT_EQ(result.status, 0) << result.console;
    const uintmax_t size = fs::file_size(dir / "DEMO.s3m");
    // S3M addresses its parts in 16-byte paragraphs, and the written file has to end on such a
    // boundary.
    EXPECT_EQ(size % 16, 0u);
    const std::string console = after_banner(result);
    // Everything before "Reading Mtm" must be this one line. It also fixes the output name: the
    // input's stem in its own case, with a lower-case extension.
    EXPECT_EQ(console.substr(0, console.find("Reading Mtm")),
              "Reading from 'DEMO.MTM', writing to 'DEMO.s3m'\n");
    EXPECT_NE(console.find("Writing/converting patterns...Done.\nWriting samples..Done.\n"),
              std::string::npos);
    EXPECT_TRUE(console.ends_with("Wrote 'DEMO.s3m', " + std::to_string(size) + " bytes.\n"))
        << console;
    EXPECT_EQ(result.console.find('\x1b'), std::string::npos);  // not a terminal: no clear
}

TEST_F(Cli, Switches) {
    const std::string resampling = "Resampling large samples down to 64000\n";
    // Both - and / introduce a switch, r counts in either case, and letters after it are ignored,
    // as in -rfast. A repeated switch prints its line again. An unknown or empty one is reported,
    // yet the conversion still goes on and ends with status 0.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-r"}, resampling},
        {{"/R"}, resampling},
        {{"-rfast"}, resampling},
        {{"-r", "-r"}, resampling + resampling},
        {{"-x"}, "Invalid option: -x\n"},
        {{"-"}, "Invalid option: -\n"},
        {{"/"}, "Invalid option: /\n"},
        {{""}, "Invalid option: \n"},
        {{"-x", "/r"}, "Invalid option: -x\n" + resampling},
    };
    put_song("song.mtm");
    for (const auto& [switches, printed] : cases) {
        // The song's name has to come first, because the first argument is taken as the file name
        // whatever it looks like.
        std::vector<std::string> args{"song.mtm"};
        args.insert(args.end(), switches.begin(), switches.end());
        const CliRun result = run(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(after_banner(result).substr(0, printed.size()), printed);
        // "Reading from " is 13 characters long. Finding it right after the expected text shows
        // that the switches printed nothing more and that they are handled before the conversion
        // starts.
        EXPECT_EQ(after_banner(result).substr(printed.size(), 13), "Reading from ");
    }
}

TEST_F(Cli, SwitchBeforeTheFileNameIsTakenAsTheName) {
    put_song("SONG.MTM");
    const CliRun result = run({"-r", "SONG.MTM"});
    EXPECT_EQ(result.status, 1);
    // The real song's name is read as a switch and rejected first; then -r fails to open as a
    // file. The order of the two lines shows that switches are parsed before the input is opened.
    EXPECT_EQ(after_banner(result), "Invalid option: SONG.MTM\nError opening -r\n");
}

TEST_F(Cli, UnknownFormatCreatesNoOutput) {
    // The content begins with the MTM signature's letters in lower case, which must not pass for
    // the signature.
    write_bytes_to(dir / "notes.txt", {'m', 't', 'm', ' ', 'h', 'i'});
    const CliRun result = run({"notes.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(after_banner(result), "notes.txt is not of a known format\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"notes.txt"});
}

TEST_F(Cli, InputThatCannotBeOpenedCreatesNothing) {
    fs::create_directory(dir / "folder.mtm");
    // A missing file, a directory and a file in a missing folder all have to end in the same
    // message. The directory matters because a plain open for reading can succeed on one.
    for (const std::string name : {"missing.mtm", "folder.mtm", "nowhere/lost.mtm"}) {
        const CliRun result = run({name});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(after_banner(result), "Error opening " + name + "\n");
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"folder.mtm"});
}

TEST_F(Cli, OutputThatCannotBeCreated) {
    put_song("song.mtm");
    // A directory already holds the output's name, so the input opens but the output cannot, and
    // the message names the output.
    fs::create_directory(dir / "song.s3m");
    const CliRun result = run({"song.mtm"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(after_banner(result), "Error opening song.s3m\n");
}

TEST_F(Cli, OutputGoesBesideTheInput) {
    fs::create_directories(dir / "music.v2");
    put_song("music.v2/SONG.V2.MTM");
    put_song("plain");
    // The file name is cut at its first dot, so SONG.V2.MTM becomes SONG.s3m and not SONG.V2.s3m.
    // The dot in the folder music.v2 does not count, and a name without a dot simply gains the
    // extension.
    const std::pair<std::string, std::string> cases[] = {
        {"music.v2/SONG.V2.MTM", "music.v2/SONG.s3m"},
        {"plain", "plain.s3m"},
        {(dir / "music.v2/SONG.V2.MTM").string(), (dir / "music.v2/SONG.s3m").string()},
    };
    for (const auto& [input, output] : cases) {
        const CliRun result = run({input});
        EXPECT_EQ(result.status, 0) << result.console;
        EXPECT_NE(result.console.find("writing to '" + output + "'"), std::string::npos);
        EXPECT_TRUE(fs::exists(fs::path(output).is_absolute() ? fs::path(output) : dir / output));
    }
}

// Deep music trees have long names: they are taken as far as the system takes them, and past
// that the system's refusal is retrak's "Error opening".
TEST_F(Cli, LongNamesAreTakenAsFarAsTheSystemAllows) {
    // No component goes over the usual 255-byte limit for one name, but the relative path of the
    // input comes to 120 + 1 + 120 + 1 + 200 + 4 = 446 characters.
    const std::string folder = std::string(120, 'd') + "/" + std::string(120, 'e');
    fs::create_directories(dir / folder);
    const std::string stem = folder + "/" + std::string(200, 'f');
    put_song(stem + ".mtm");
    const CliRun converted = run({stem + ".mtm"});
    EXPECT_EQ(converted.status, 0) << converted.console;
    EXPECT_NE(converted.console.find("Wrote '" + stem + ".s3m'"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / (stem + ".s3m")));

    const std::string too_long(300, 'g');  // past any one name the file systems here take
    const CliRun refused = run({too_long});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(after_banner(refused), "Error opening " + too_long + "\n");
}

TEST_F(Cli, OutputOverTheInputIsRefused) {
    put_song("song.s3m");
    put_song("linked.mtm");
    // Here the input and output names differ but lead to the same file, so comparing names would
    // not be enough to notice it.
    fs::create_symlink("linked.mtm", dir / "linked.s3m");
    const std::string song_before = slurp(dir / "song.s3m");
    for (const std::string name : {"song.s3m", "linked.mtm"}) {
        const CliRun result = run({name});
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_NE(after_banner(result).find("would overwrite the input"), std::string::npos);
        // Two newlines are the banner's and the refusal's: no line about reading or converting may
        // appear.
        EXPECT_EQ(std::count(result.console.begin(), result.console.end(), '\n'), 2);
    }
    EXPECT_EQ(slurp(dir / "song.s3m"), song_before);
    EXPECT_EQ(slurp(dir / "linked.mtm"), song_before);
}

TEST_F(Cli, FailedWritesAreReportedNotCelebrated) {
    if (!running_as_root()) {
        GTEST_SKIP() << "making a device node of the test's own needs root";
    }
    put_song("full.mtm");
    // The output can be opened this time and the failure comes with the writing, hence "Error
    // writing" below and not "Error opening".
    ASSERT_EQ(make_full_device(dir / "full.s3m"), 0);
    const std::string input_before = slurp(dir / "full.mtm");
    const CliRun result = run({"full.mtm"});
    EXPECT_EQ(slurp(dir / "full.mtm"), input_before);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.console.find("Error writing full.s3m"), std::string::npos) << result.console;
    EXPECT_EQ(result.console.find("Wrote"), std::string::npos);
}

// What a conversion changed goes to standard error, a line a kind; standard output and the
// status stay as they are, and a song written exactly says nothing.
TEST_F(Cli, EachChangeIsANoteOnStandardError) {
    for (const ChangeSong& song : change_song_set()) {
        SCOPED_TRACE(song.name);
        const std::string file = song.name + ".mtm";
        write_bytes_to(dir / file, song.bytes);
        std::vector<std::string> args = {file};
        if (song.shrink_long_samples) {
            args.push_back("-r");
        }
        const SeparateRun run = run_apart(RETRAK_BINARY, dir, args);
        EXPECT_EQ(run.status, 0);
        std::string wanted;
        for (const ExpectedChange& change : song.changes) {
            // The program words a cut-short file itself, as a warning with the number of missing
            // bytes; other kinds are notes that carry the library's own sentence.
            if (change.kind == RETRAK_CHANGE_CUT_SHORT) {
                wanted += "retrak: warning: " + file +
                          " is cut short: " + std::to_string(change.count) +
                          " bytes missing, converted as zeros\n";
                continue;
            }
            wanted += "retrak: note: " + file + ": " + retrak::describe(change) + "\n";
        }
        // The comparison is exact, so the order of the lines counts, and a song with no changes
        // must leave standard error empty.
        EXPECT_EQ(run.errors, wanted);
        EXPECT_EQ(run.out.find("retrak: note"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Wrote '" + song.name + ".s3m'"), std::string::npos) << run.out;
    }
}

}  // namespace
