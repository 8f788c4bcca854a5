// The built retrak-batch on trees of songs made here: what it converts, skips and holds back,
// what it writes where, what it says, and that its outputs are retrak's, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include "batch_runner.h"
#include "corpus_dir.h"
#include "messages.h"
#include "retrak.hpp"
#include "song_set.h"

namespace {

MtmSong demo_named(const std::string& name) {
    MtmSong song = make_demo_song();
    song.name = name;
    return song;
}

// A song whose second sample is longer than 64000 bytes, so -r shrinks it.
MtmSong song_with_long_sample() {
    MtmSong song = make_demo_song();
    std::vector<uint8_t> data(70000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    song.samples.insert(song.samples.begin() + 1, SongSample{"long", data, {}, 100, 69000});
    return song;
}

std::vector<uint8_t> cut(const std::vector<uint8_t>& bytes, size_t length) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(length));
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using BatchTree = BatchCli;

TEST_F(BatchTree, ConvertsEveryMtmBelowTheFolderAsRetrakDoes) {
    const std::vector<uint8_t> demo = mtm_bytes(make_demo_song());
    const std::vector<std::string> songs = {
        "music/DEMO.MTM",
        "music/with spaces/Song One.mtm",
        "music/Ünïcödé/Tëst – 2.Mtm",
        "music/a/b/c/deep.v2.mTm",
        "music/cut short.mtm",
    };
    put(songs[0], demo);
    put(songs[1], demo_named("one"));
    put(songs[2], demo_named("two"));
    put(songs[3], demo_named("three"));
    put(songs[4], cut(demo, demo.size() - 1000));  // its last sample ends early
    put_text("music/notes.txt", "not a song");
    put(songs[0] + ".bak", demo);
    put_text("music/bad.mtm", "just some notes, named like a song");
    put("music/empty.mtm", std::vector<uint8_t>{});

    const BatchRun run = run_batch({"music"});
    EXPECT_EQ(run.status, 1);  // two failed
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> outputs = {"music/DEMO.s3m", "music/with spaces/Song One.s3m",
                                              "music/Ünïcödé/Tëst – 2.s3m", "music/a/b/c/deep.s3m",
                                              "music/cut short.s3m"};
    for (size_t i = 0; i < songs.size(); ++i) {
        EXPECT_EQ(slurp(dir / outputs[i]), retrak_output_for(songs[i])) << outputs[i];
    }
    for (const char* absent : {"music/notes.s3m", "music/bad.s3m", "music/empty.s3m"}) {
        EXPECT_FALSE(fs::exists(dir / absent)) << absent;
    }
    const std::vector<std::string> errors = lines_of(run.errors);
    ASSERT_EQ(errors.size(), 4u) << run.errors;
    EXPECT_EQ(errors[0], "failed music/bad.mtm: not of a known format");
    EXPECT_EQ(errors[1],
              "warning music/cut short.mtm: cut short, 1000 bytes missing (read as zeros); "
              "converted to music/cut short.s3m (" +
                  std::to_string(fs::file_size(dir / "music/cut short.s3m")) + " bytes)");
    EXPECT_EQ(errors[2], "failed music/empty.mtm: not of a known format");
    EXPECT_TRUE(std::regex_match(
        summary_of(run), std::regex("Converted 5 songs \\([0-9]+ KB\\); 1 cut short, 2 failed")))
        << summary_of(run);
    // Not a terminal: no progress, no carriage returns.
    EXPECT_FALSE(contains(run.errors, "\r"));
    EXPECT_TRUE(temporary_files_below(dir).empty());
}

// A failure's line names the song once and says why, the system's words included; retrak's
// own lines for the same inputs stay as they were.
TEST_F(BatchTree, FailureLinesNameTheSongOnceAndSayWhy) {
    put_text("bad.mtm", "MT");  // too short even for the signature
    put("dir.mtm/inside.mtm", make_demo_song());
    EXPECT_EQ(after_banner(run({"bad.mtm"})), "bad.mtm is not of a known format\n");
    EXPECT_EQ(after_banner(run({"missing.mtm"})), "Error opening missing.mtm\n");
    const BatchRun batch = run_batch({"bad.mtm", "missing.mtm", "dir.mtm/inside.mtm"});
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(lines_before_summary(batch),
              (std::vector<std::string>{
                  "failed bad.mtm: not of a known format",
                  "failed missing.mtm: cannot open it: No such file or directory",
              }));
    EXPECT_TRUE(fs::exists(dir / "dir.mtm/inside.s3m"));
}

TEST_F(BatchTree, SongsWhoseOutputsAreOneFileAreHeldBackBeforeAnythingIsWritten) {
    put("m/love.mtm", demo_named("love"));
    put("m/love.v2.mtm", demo_named("love 2"));
    put("m/tune.mtm", demo_named("tune"));
    put("m/tune.s3m", demo_named("an MTM song named like an output"));
    put("m/a.mtm", demo_named("a"));
    put("m/b.mtm", demo_named("b"));
    fs::create_symlink("b.mtm", dir / "m/a.s3m");  // a's output would land on b
    put("m/SONG.MTM", demo_named("upper"));
    put("m/song.mtm", demo_named("lower"));
    put("m/fine.mtm", demo_named("fine"));
    const auto before = tree_of(dir);

    // tune.s3m is named on the command line, so it is an input too.
    const BatchRun run = run_batch({"m", "m/tune.s3m", "-f"});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> expected = {
        "conflict m/a.mtm: its output m/a.s3m would overwrite m/b.mtm",
        "conflict m/b.mtm: it would be overwritten by the output of m/a.mtm",
        "conflict m/love.mtm: its output m/love.s3m is also the output of m/love.v2.mtm",
        "conflict m/love.v2.mtm: its output m/love.s3m is also the output of m/love.mtm",
        "conflict m/tune.mtm: its output m/tune.s3m would overwrite m/tune.s3m",
        "conflict m/tune.s3m: it would be overwritten by the output of m/tune.mtm",
        "Converted 3 songs (48 KB); 6 conflicts",
    };
    std::vector<std::string> shown = lines_of(run.errors);
    shown.back() = summary_of(run);
    EXPECT_EQ(shown, expected);
    // This file system tells letter cases apart: SONG.MTM and song.mtm have outputs of their own.
    EXPECT_EQ(slurp(dir / "m/SONG.s3m"), retrak_output_for("m/SONG.MTM"));
    EXPECT_EQ(slurp(dir / "m/song.s3m"), retrak_output_for("m/song.mtm"));
    EXPECT_EQ(slurp(dir / "m/fine.s3m"), retrak_output_for("m/fine.mtm"));
    auto after = tree_of(dir);
    for (const char* made : {"m/SONG.s3m", "m/song.s3m", "m/fine.s3m"}) {
        after.erase(made);
    }
    EXPECT_EQ(after, before);  // every conflicting file as it was
}

TEST_F(BatchTree, ExistingOutputsAreSkippedUnlessForced) {
    put("a.mtm", demo_named("a"));
    put("b.mtm", demo_named("b"));
    put_text("a.s3m", "an earlier conversion");
    const BatchRun kept = run_batch({"."});
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(slurp(dir / "a.s3m"), "an earlier conversion");
    EXPECT_EQ(slurp(dir / "b.s3m"), retrak_output_for("b.mtm"));
    EXPECT_EQ(lines_of(kept.errors).size(), 1u) << kept.errors;  // skipping is no failure
    EXPECT_EQ(summary_of(kept), "Converted 1 song (16 KB); 1 skipped");

    const BatchRun verbose = run_batch({"-v", "."});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out,
              "skipped ./a.mtm: ./a.s3m exists (-f replaces it)\n"
              "skipped ./b.mtm: ./b.s3m exists (-f replaces it)\n");

    const BatchRun forced = run_batch({"-f", "-v", "."});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(slurp(dir / "a.s3m"), retrak_output_for("a.mtm"));
    EXPECT_EQ(summary_of(forced), "Converted 2 songs (32 KB)");
    EXPECT_TRUE(contains(forced.out, "converted ./a.mtm -> ./a.s3m ("));
}

TEST_F(BatchTree, DryRunSaysWhatWouldHappenAndChangesNothing) {
    put("in/a.mtm", demo_named("a"));
    put("in/sub/b.mtm", demo_named("b"));
    put("in/sub/c.mtm", demo_named("c"));
    put("in/sub/c.v2.mtm", demo_named("c2"));
    put_text("in/a.s3m", "earlier");
    for (const std::vector<std::string>& beside_or_under :
         {std::vector<std::string>{}, std::vector<std::string>{"-o", "out/new"}}) {
        const auto before = tree_of(dir);
        std::vector<std::string> args = {"-n", "--report", "r.jsonl", "in"};
        args.insert(args.end(), beside_or_under.begin(), beside_or_under.end());
        const BatchRun run = run_batch(args);
        EXPECT_EQ(run.status, 1);  // the conflict
        EXPECT_EQ(tree_of(dir), before);
        const std::string a = beside_or_under.empty() ? "in/a.s3m" : "out/new/a.s3m";
        const std::string b = beside_or_under.empty() ? "in/sub/b.s3m" : "out/new/sub/b.s3m";
        const std::string c = beside_or_under.empty() ? "in/sub/c.s3m" : "out/new/sub/c.s3m";
        EXPECT_EQ(run.out,
                  (beside_or_under.empty() ? "skipped in/a.mtm: " + a + " exists (-f replaces it)\n"
                                           : "would convert in/a.mtm -> " + a + "\n") +
                      "would convert in/sub/b.mtm -> " + b + "\n");
        // The conflicts, once, where problems go.
        std::vector<std::string> errors = lines_of(run.errors);
        ASSERT_FALSE(errors.empty());
        errors.pop_back();
        EXPECT_EQ(
            errors,
            (std::vector<std::string>{
                "conflict in/sub/c.mtm: its output " + c + " is also the output of in/sub/c.v2.mtm",
                "conflict in/sub/c.v2.mtm: its output " + c + " is also the output of in/sub/c.mtm",
            }));
        EXPECT_EQ(summary_of(run), beside_or_under.empty()
                                       ? "Would convert 1 song (16 KB); 1 skipped, 2 conflicts"
                                       : "Would convert 2 songs (32 KB); 2 conflicts");
    }
}

TEST_F(BatchTree, OutputFolderMirrorsTheTreeAndLeavesAReadOnlySourceAlone) {
    put("src/top.mtm", demo_named("top"));
    put("src/a/b/deep.mtm", demo_named("deep"));
    put("src/a/Ünï/x y.MTM", demo_named("x y"));
    put("other/alone.mtm", demo_named("alone"));
    const auto source_before = tree_of(dir / "src");
    const fs::path marker = dir / "source-was-read-only";
    // In a mount namespace of its own, so the read-only view goes when the run ends.
    const auto read_only_source = [&] {
        const std::string source = (dir / "src").string();
        if (unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount(source.c_str(), source.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            mount(nullptr, source.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
                0 &&
            access(source.c_str(), W_OK) != 0) {
            std::ofstream(marker) << "yes";
        }
    };
    const BatchRun run = run_batch(
        {"-o", "out/new folder", "src", "other/alone.mtm", "--report", "r.csv"}, read_only_source);
    if (!fs::exists(marker)) {
        std::cout << "[ NOTE     ] no read-only mount here (needs root): only checking that "
                     "nothing in the source changes\n";
    }
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(tree_of(dir / "src"), source_before);
    // Two PATHs: the folder keeps its name under the output folder, as with cp -r.
    const std::vector<std::pair<std::string, std::string>> mirrored = {
        {"src/top.mtm", "out/new folder/src/top.s3m"},
        {"src/a/b/deep.mtm", "out/new folder/src/a/b/deep.s3m"},
        {"src/a/Ünï/x y.MTM", "out/new folder/src/a/Ünï/x y.s3m"},
        {"other/alone.mtm", "out/new folder/alone.s3m"},
    };
    for (const auto& [input, output] : mirrored) {
        EXPECT_EQ(slurp(dir / output), retrak_output_for(input)) << output;
    }
    EXPECT_EQ(summary_of(run), "Converted 4 songs (64 KB)");
}

TEST_F(BatchTree, ReportHasOneRecordPerInputInEitherFormat) {
    for (const std::string report : {"report.jsonl", "REPORT.CSV"}) {
        SCOPED_TRACE(report);
        fs::remove_all(dir);
        fs::create_directory(dir);
        put("s/long.mtm", song_with_long_sample());
        put("s/old.mtm", demo_named("old"));
        put_text("s/old.s3m", "earlier");
        put("s/love.mtm", demo_named("love"));
        put("s/love.v2.mtm", demo_named("love 2"));
        put_text("s/junk.mtm", "junk");
        const BatchRun run = run_batch({"-r", "--report", report, "s"});
        EXPECT_EQ(run.status, 1);

        struct Record {
            std::string input, output, outcome, reason, input_bytes, output_bytes, shrunk;
        };
        const auto size_of = [&](const char* name) {
            return std::to_string(fs::file_size(dir / name));
        };
        const std::vector<Record> expected = {
            {"s/junk.mtm", "s/junk.s3m", "failed", "not of a known format", "4", "0", ""},
            {"s/long.mtm", "s/long.s3m", "converted", "", size_of("s/long.mtm"),
             size_of("s/long.s3m"), "2"},
            {"s/love.mtm", "s/love.s3m", "conflict",
             "its output s/love.s3m is also the output of s/love.v2.mtm", size_of("s/love.mtm"),
             "0", ""},
            {"s/love.v2.mtm", "s/love.s3m", "conflict",
             "its output s/love.s3m is also the output of s/love.mtm", size_of("s/love.v2.mtm"),
             "0", ""},
            {"s/old.mtm", "s/old.s3m", "skipped", "s/old.s3m exists (-f replaces it)",
             size_of("s/old.mtm"), "0", ""},
        };
        std::vector<std::string> lines = lines_of(slurp(dir / report));
        const bool csv = report.ends_with(".CSV");
        if (csv) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(
                lines[0],
                "input,output,outcome,reason,input_bytes,output_bytes,shrunk_samples,truncated,"
                "changes,verify");
            lines.erase(lines.begin());
        }
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            Record got;
            if (csv) {
                const std::vector<std::string> f = csv_fields(lines[i]);
                ASSERT_EQ(f.size(), 10u) << lines[i];
                EXPECT_EQ(f[7], "0");
                // The songs -r shrinks are the ones with changes, and those come first.
                EXPECT_EQ(f[8].starts_with("shrunk-sample 1"), !f[6].empty()) << f[8];
                got = {f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
            } else {
                const std::string& l = lines[i];
                std::string shrunk = json_field(l, "shrunk_samples");
                got = {json_field(l, "input"),
                       json_field(l, "output"),
                       json_field(l, "outcome"),
                       json_field(l, "reason"),
                       json_field(l, "input_bytes"),
                       json_field(l, "output_bytes"),
                       shrunk.substr(1, shrunk.size() - 2)};
                EXPECT_EQ(json_field(l, "truncated"), "0");
                EXPECT_EQ(json_field(l, "changes").starts_with("[{\"kind\":\"shrunk-sample\""),
                          shrunk != "[]");
            }
            const Record& want = expected[i];
            EXPECT_EQ(std::tie(got.input, got.output, got.outcome, got.reason, got.input_bytes,
                               got.output_bytes, got.shrunk),
                      std::tie(want.input, want.output, want.outcome, want.reason, want.input_bytes,
                               want.output_bytes, want.shrunk))
                << lines[i];
        }
        EXPECT_EQ(slurp(dir / "s/long.s3m"), retrak_output_for("s/long.mtm", {"-r"}));
    }
}

TEST_F(BatchTree, LinksToFoldersAreFollowedOnlyWhenAsked) {
    put("music/real/a.mtm", demo_named("a"));
    put("elsewhere/b.mtm", demo_named("b"));
    put("store/c.mtm", demo_named("c"));
    fs::create_directory_symlink("real", dir / "music/again");  // the same songs twice
    fs::create_directory_symlink("../../elsewhere", dir / "music/real/out");
    fs::create_directory_symlink("..", dir / "music/real/up");  // a loop
    fs::create_symlink("../store/c.mtm", dir / "music/c.mtm");  // a link to a song is one

    const BatchRun plain = run_batch({"music"});
    EXPECT_EQ(plain.status, 0) << plain.errors;
    EXPECT_EQ(summary_of(plain), "Converted 2 songs (32 KB)");
    EXPECT_TRUE(fs::exists(dir / "music/real/a.s3m"));
    EXPECT_TRUE(fs::exists(dir / "music/c.s3m"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere/b.s3m"));

    const BatchRun followed = run_batch({"-L", "-f", "-v", "-j1", "music"});
    EXPECT_EQ(followed.status, 0) << followed.errors;
    EXPECT_EQ(slurp(dir / "elsewhere/b.s3m"), retrak_output_for("elsewhere/b.mtm"));
    // music/again/a.mtm is music/real/a.mtm, to the same output: converted once, under the
    // first name the walk met; the loop back up is not walked again.
    const auto line = [&](const std::string& input, const std::string& output) {
        return "converted " + input + " -> " + output + " (" +
               std::to_string(fs::file_size(dir / output)) + " bytes)\n";
    };
    EXPECT_EQ(followed.out, line("music/again/a.mtm", "music/again/a.s3m") +
                                line("music/again/out/b.mtm", "music/again/out/b.s3m") +
                                line("music/c.mtm", "music/c.s3m"));
}

// Each folder's real path counts as open only while it is walked: a link to a sibling walked
// before is followed (with -o its songs get outputs of their own), a link up to an open folder
// is not.
TEST_F(BatchTree, ALinkToASiblingAlreadyWalkedIsNoLoop) {
    put("music/x/a.mtm", demo_named("a"));
    fs::create_directory_symlink("x", dir / "music/y");
    fs::create_directory_symlink("..", dir / "music/x/up");
    const BatchRun run = run_batch({"-L", "-o", "out", "music"});
    EXPECT_EQ(run.status, 0) << run.errors;
    const std::string a = retrak_output_for("music/x/a.mtm");
    EXPECT_TRUE(slurp(dir / "out/x/a.s3m") == a);
    EXPECT_TRUE(slurp(dir / "out/y/a.s3m") == a);
    EXPECT_FALSE(fs::exists(dir / "out/x/up"));
    EXPECT_EQ(summary_of(run), "Converted 2 songs (32 KB)");
}

// An output that is a second name (a hard link) of an input is never written, -f or not: the
// file is written in place when it has several names, which would overwrite the input.
TEST_F(BatchTree, AnOutputThatIsAnotherNameOfAnInputIsHeldBackEvenWithForce) {
    put("m/a.mtm", demo_named("a"));
    put("m/b.mtm", demo_named("b"));
    fs::create_hard_link(dir / "m/b.mtm", dir / "m/a.s3m");
    put("m/c.mtm", demo_named("c"));
    fs::create_hard_link(dir / "m/c.mtm", dir / "m/c.s3m");
    put_text("m/d.mtm", "not a song, and last: its output does not exist");
    const auto before = tree_of(dir);
    // On one thread too, which finds where every song lies by itself, the last without an
    // output.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-f", "m"}, std::vector<std::string>{"-f", "-j", "1", "m"}}) {
        SCOPED_TRACE(args.size() == 2 ? "default jobs" : "-j 1");
        const BatchRun run = run_batch(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(
            contains(run.errors, "conflict m/a.mtm: its output m/a.s3m would overwrite m/b.mtm"))
            << run.errors;
        EXPECT_TRUE(contains(run.errors, "conflict m/c.mtm: ")) << run.errors;
        EXPECT_EQ(tree_of(dir), before);
    }
}

// An output that is a link with a relative target, in a subfolder or of one letter: the file it
// names is replaced, beside the link, and the link stays.
TEST_F(BatchTree, AnOutputLinkWithARelativeTargetReplacesTheFileItNames) {
    put("sub/song.mtm", demo_named("song"));
    put("sub/tune.mtm", demo_named("tune"));
    fs::create_symlink("other.s3m", dir / "sub/song.s3m");
    fs::create_symlink("o", dir / "sub/tune.s3m");
    for (const bool batch : {true, false}) {
        SCOPED_TRACE(batch ? "retrak-batch" : "retrak");
        put_text("sub/other.s3m", "the earlier conversion");
        if (batch) {
            EXPECT_EQ(run_batch({"-f", "sub"}).status, 0);
        } else {
            EXPECT_EQ(run({"sub/song.mtm"}).status, 0);
            EXPECT_EQ(run({"sub/tune.mtm"}).status, 0);
        }
        EXPECT_TRUE(slurp(dir / "sub/other.s3m") == retrak_output_for("sub/song.mtm"));
        EXPECT_TRUE(slurp(dir / "sub/o") == retrak_output_for("sub/tune.mtm"));
        EXPECT_EQ(fs::read_symlink(dir / "sub/song.s3m"), "other.s3m");
        EXPECT_EQ(fs::read_symlink(dir / "sub/tune.s3m"), "o");
        for (const char* stray : {"other.s3m", "o"}) {
            EXPECT_FALSE(fs::exists(dir / stray)) << stray;
        }
        EXPECT_EQ(temporary_files_below(dir), std::vector<std::string>{});
        fs::remove(dir / "sub/o");
    }
}

// A FAT image mounted through FUSE at dir/fat: a case-blind file system that needs neither the
// kernel's FAT driver nor a loop device. Empty when it cannot be had, with the reason.
class CaseBlindDisk {
  public:
    explicit CaseBlindDisk(const fs::path& dir) : image(dir / "fat.img"), mount_point(dir / "fat") {
        const char* mkfs =
            fs::exists("/usr/sbin/mkfs.vfat") ? "/usr/sbin/mkfs.vfat" : "/sbin/mkfs.vfat";
        if (!fs::exists(mkfs) || !fs::exists("/usr/bin/fusefat")) {
            reason = "fusefat or mkfs.vfat is missing (packages fusefat, dosfstools)";
            return;
        }
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            reason = "no /dev/fuse here";
            return;
        }
        fs::create_directory(mount_point);
        std::ofstream(image).close();
        fs::resize_file(image, 8 << 20);
        if (quiet_run({mkfs, image.string()}) != 0 ||
            quiet_run({"/usr/bin/fusefat", "-o", "rw+", image.string(), mount_point.string()}) !=
                0) {
            reason = "the FAT image could not be made or mounted";
            return;
        }
        mounted = true;
    }
    // Lazily when busy (a program of the test still in it): the folder must come loose for the
    // test's folder to be removed, even after a failure.
    ~CaseBlindDisk() {
        if (mounted && quiet_run({"fusermount", "-u", mount_point.string()}) != 0) {
            quiet_run({"fusermount", "-u", "-z", mount_point.string()});
        }
    }
    CaseBlindDisk(const CaseBlindDisk&) = delete;
    CaseBlindDisk& operator=(const CaseBlindDisk&) = delete;

    fs::path image;
    fs::path mount_point;
    bool mounted = false;
    std::string reason;

  private:
    static int quiet_run(const std::vector<std::string>& words) {
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> argv;
            for (const std::string& word : words) {
                argv.push_back(const_cast<char*>(word.c_str()));
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return wait_for_status(child);
    }
};

// Tests on a case-blind disk at dir/fat, skipped when none can be had. The disk comes off in
// the teardown, before the folder holding it is removed, whatever the test's outcome.
class BatchOnCaseBlindDisk : public BatchCli {
  protected:
    void SetUp() override {
        BatchCli::SetUp();
        disk = std::make_unique<CaseBlindDisk>(dir);
        if (!disk->mounted) {
            GTEST_SKIP() << "no case-blind disk: " << disk->reason;
        }
    }
    void TearDown() override {
        disk.reset();
        BatchCli::TearDown();
    }

    std::unique_ptr<CaseBlindDisk> disk;
};

// On a case-blind disk, outputs whose names differ only in letter case are one file: both songs
// are conflicts, however the output folder looks: not made yet (its first songs), empty, or
// holding only entries without letters, or a lettered one.
TEST_F(BatchOnCaseBlindDisk, OutputsDifferingInCaseAreConflicts) {
    put("m/Song.mtm", demo_named("upper first"));
    put("m/SONG.mtm", demo_named("all upper"));
    put("m/other.mtm", demo_named("other"));
    fs::create_directory(dir / "fat/empty");
    fs::create_directory(dir / "fat/digits");
    put_text("fat/digits/123", "no letters");
    fs::create_directory(dir / "fat/lettered");
    put_text("fat/lettered/Notes.txt", "letters");
    // Last, the disk's own root folder, which holds only folders by then.
    for (const char* folder : {"fat/new", "fat/empty", "fat/digits", "fat/lettered", "fat"}) {
        SCOPED_TRACE(folder);
        const BatchRun run = run_batch({"-o", folder, "m"});
        EXPECT_EQ(run.status, 1);
        const std::string out = std::string(folder) + "/";
        EXPECT_TRUE(contains(run.errors, "conflict m/SONG.mtm: its output " + out + "SONG.s3m"))
            << run.errors;
        EXPECT_TRUE(contains(run.errors, "conflict m/Song.mtm: its output " + out + "Song.s3m"))
            << run.errors;
        EXPECT_FALSE(fs::exists(dir / out / "song.s3m"));
        EXPECT_TRUE(slurp(dir / out / "other.s3m") == retrak_output_for("m/other.mtm"));
    }
    // The same songs on a disk that tells cases apart are no conflict.
    const BatchRun apart = run_batch({"-o", "apart", "m"});
    EXPECT_EQ(apart.status, 0) << apart.errors;
    EXPECT_TRUE(fs::exists(dir / "apart/Song.s3m") && fs::exists(dir / "apart/SONG.s3m"));
}

TEST_F(BatchTree, CommandLineMistakesWriteNothing) {
    put("a.mtm", make_demo_song());
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"-x", "a.mtm"},
                                                 {"-j", "0", "a.mtm"},
                                                 {"--report", "r.txt", "a.mtm"},
                                                 {"a.mtm", "-o"}}) {
        const BatchRun run = run_batch(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.errors.starts_with("retrak-batch: ")) << run.errors;
        EXPECT_TRUE(run.errors.ends_with("\nTry 'retrak-batch --help' for more information.\n"));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(entries(), std::vector<std::string>{"a.mtm"});
    }
    const BatchRun help = run_batch({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: retrak-batch [OPTIONS] PATH...\n"));
    const BatchRun version = run_batch({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("retrak-batch ") + RETRAK_PROJECT_VERSION + "\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"a.mtm"});
}

TEST_F(BatchTree, AReportThatCannotBeWrittenStopsTheBatchBeforeItStarts) {
    put("a.mtm", make_demo_song());
    const BatchRun run = run_batch({"--report", "no/such/folder/r.jsonl", "a.mtm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        run.errors.starts_with("retrak-batch: cannot write the report "
                               "no/such/folder/r.jsonl: "))
        << run.errors;
    EXPECT_EQ(entries(), std::vector<std::string>{"a.mtm"});
}

// The report is written beside its name and renamed into place: a link to it stays a link to
// the new report; a device is written where it is, and a write that fails only when the report
// is closed (the device is full) is an error all the same.
TEST_F(BatchTree, TheReportReplacesItsFileWholeOrIsAnError) {
    put("a.mtm", make_demo_song());
    fs::create_directory(dir / "reports");
    put_text("reports/r.jsonl", "the earlier report");
    fs::create_symlink("reports/r.jsonl", dir / "link.jsonl");
    const BatchRun linked = run_batch({"-f", "--report", "link.jsonl", "a.mtm"});
    EXPECT_EQ(linked.status, 0) << linked.errors;
    EXPECT_TRUE(fs::is_symlink(dir / "link.jsonl"));
    EXPECT_EQ(json_field(slurp(dir / "reports/r.jsonl"), "outcome"), "converted");
    EXPECT_EQ(temporary_files_below(dir), std::vector<std::string>{});

    // A device of its own, like /dev/full: it takes the open and every buffered write, and
    // fails the flush at the close.
    if (mknod((dir / "full.jsonl").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a device node here (not root?): the device case is skipped";
    }
    const BatchRun full = run_batch({"-f", "--report", "full.jsonl", "a.mtm"});
    EXPECT_EQ(full.status, 1);
    // With the close's own reason.
    EXPECT_TRUE(contains(full.errors,
                         "retrak-batch: error writing the report full.jsonl: No "
                         "space left on device\n"))
        << full.errors;
    EXPECT_EQ(temporary_files_below(dir), std::vector<std::string>{});
    fs::remove(dir / "full.jsonl");
}

// Of several --report options the last one is written, in the format its name says; the
// others are not created.
TEST_F(BatchTree, TheLastReportOptionWins) {
    put("a.mtm", make_demo_song());
    const BatchRun json = run_batch({"-f", "--report", "r.csv", "--report", "r.jsonl", "a.mtm"});
    EXPECT_EQ(json.status, 0) << json.errors;
    EXPECT_FALSE(fs::exists(dir / "r.csv"));
    EXPECT_EQ(json_field(slurp(dir / "r.jsonl"), "outcome"), "converted");
    fs::remove(dir / "r.jsonl");
    const BatchRun csv = run_batch({"-f", "--report", "r.jsonl", "--report", "r.csv", "a.mtm"});
    EXPECT_EQ(csv.status, 0) << csv.errors;
    EXPECT_FALSE(fs::exists(dir / "r.jsonl"));
    EXPECT_TRUE(slurp(dir / "r.csv").starts_with("input,output,outcome,")) << slurp(dir / "r.csv");
    // "-" last: JSON Lines on standard output, whatever the name before it said.
    fs::remove(dir / "r.csv");
    const BatchRun out = run_batch({"-f", "--report", "r.csv", "--report", "-", "a.mtm"});
    EXPECT_EQ(out.status, 0) << out.errors;
    EXPECT_FALSE(fs::exists(dir / "r.csv"));
    EXPECT_EQ(lines_of(out.out).size(), 1u) << out.out;
    EXPECT_EQ(json_field(out.out, "outcome"), "converted");
}

// A report that cannot be finished (its writes fail: a file size limit stands in for a full
// disk, the songs' outputs fitting under it) is an error; its temporary file is removed and the
// earlier report stays.
TEST_F(BatchTree, AReportThatCannotBeFinishedLeavesNoTemporaryFile) {
    for (int i = 0; i < 40; ++i) {
        MtmSong song;
        song.name = "song " + std::to_string(i);
        put("s/" + std::to_string(10 + i) + ".mtm", song);
    }
    put_text("r.jsonl", "the earlier report");
    const BatchRun run = run_batch({"-f", "--report", "r.jsonl", "s"}, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit file_size{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &file_size);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.errors,
                         "retrak-batch: error writing the report r.jsonl: File too "
                         "large\n"))
        << run.errors;
    EXPECT_TRUE(contains(run.errors, "Converted 40 songs")) << run.errors;
    EXPECT_EQ(slurp(dir / "r.jsonl"), "the earlier report");
    EXPECT_EQ(temporary_files_below(dir), std::vector<std::string>{});
}

// A name with a line end or a tab is quoted in every line printed, one line per song still,
// and exact in the report.
TEST_F(BatchTree, ControlCharactersInNamesAreQuotedInLinesNotInTheReport) {
    put("in/tab\there.mtm", demo_named("tab"));
    put_text("in/new\nline.mtm", "not a song");
    const BatchRun run = run_batch({"-v", "--report", "r.jsonl", "in"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        run.out.starts_with("converted 'in/tab'$'\\t''here.mtm' -> "
                            "'in/tab'$'\\t''here.s3m' ("))
        << run.out;
    EXPECT_EQ(lines_of(run.out).size(), 1u) << run.out;
    const std::vector<std::string> errors = lines_of(run.errors);
    ASSERT_EQ(errors.size(), 2u) << run.errors;
    EXPECT_EQ(errors[0], "failed 'in/new'$'\\n''line.mtm': not of a known format");
    const std::vector<std::string> records = lines_of(slurp(dir / "r.jsonl"));
    std::vector<std::string> inputs;
    for (const std::string& record : records) {
        inputs.push_back(json_field(record, "input"));
    }
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(inputs, (std::vector<std::string>{"in/new\nline.mtm", "in/tab\there.mtm"}));
}

// Songs are converted folder by folder, so that an interrupted run leaves whole folders done:
// one at a time, the lines of -v come in that order, a folder's songs together even where the
// walk met a folder below between them.
TEST_F(BatchTree, SongsAreConvertedFolderByFolder) {
    for (const char* name :
         {"a/1.mtm", "a/m/x.mtm", "a/m/y.mtm", "a/z.mtm", "b/1.mtm", "b/2.mtm"}) {
        put(name, demo_named(name));
    }
    const BatchRun run = run_batch({"-j1", "-v", "a", "b"});
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> order;
    for (const std::string& line : lines_of(run.out)) {
        order.push_back(line.substr(0, line.find(" -> ")));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"converted a/1.mtm", "converted a/z.mtm",
                                               "converted a/m/x.mtm", "converted a/m/y.mtm",
                                               "converted b/1.mtm", "converted b/2.mtm"}));
}

// A .json report is one JSON array of the records JSON Lines has, one to a line; with no
// song it is the empty array.
TEST_F(BatchTree, AJsonReportIsOneArray) {
    put("a.mtm", demo_named("a"));
    put("b.mtm", demo_named("b"));
    ASSERT_EQ(run_batch({"--report", "lines.jsonl", "a.mtm", "b.mtm"}).status, 0);
    const BatchRun run = run_batch({"-f", "--report", "r.json", "a.mtm", "b.mtm"});
    EXPECT_EQ(run.status, 0) << run.errors;
    const std::vector<std::string> records = lines_of(slurp(dir / "lines.jsonl"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(slurp(dir / "r.json"), "[\n" + records[0] + ",\n" + records[1] + "\n]\n");
    fs::create_directory(dir / "empty");
    EXPECT_EQ(run_batch({"--report", "none.json", "empty"}).status, 0);
    EXPECT_EQ(slurp(dir / "none.json"), "[]\n");
}

// A tree without songs is no failure, and says so rather than "Converted 0 songs"; -q keeps
// quiet about it.
TEST_F(BatchTree, ATreeWithoutSongsSaysSo) {
    put_text("notes/readme.txt", "no songs here");
    const BatchRun run = run_batch({"notes"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "retrak-batch: no *.mtm files found\n");
    EXPECT_EQ(run.out, "");
    const BatchRun quiet = run_batch({"-q", "notes"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.errors, "");
}

TEST_F(BatchTree, AnInterruptedBatchLeavesOnlyCompleteOutputs) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        fs::remove_all(dir);
        fs::create_directory(dir);
        std::vector<std::string> quick;
        for (int i = 0; i < 12; ++i) {
            quick.push_back("s/a" + std::to_string(10 + i));
            put(quick.back() + ".mtm", demo_named(quick.back()));
        }
        for (const char* name : {"s/z1", "s/z2"}) {
            put(std::string(name) + ".mtm", slow_to_write_song());
            put_text(std::string(name) + ".s3m", "the earlier conversion");
        }
        // In name order on four threads: the a songs are done or under way before the two z
        // songs, which are still being written together when the signal comes.
        const fs::path out_file = console_file_beside(dir, ".interrupted.out");
        put_text("r.jsonl", "the earlier report");
        const pid_t child =
            start_program(RETRAK_BATCH_BINARY, dir, {"-j4", "-f", "--report", "r.jsonl", "s"},
                          out_file, console_file_beside(dir, ".interrupted.errors"));
        const auto quick_ones_done = [&] {
            return std::all_of(quick.begin(), quick.end(), [&](const std::string& name) {
                return fs::exists(dir / (name + ".s3m"));
            });
        };
        bool writing = false;
        for (int wait = 0; wait < 3000 && !writing; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            writing = temporary_files_below(dir / "s").size() == 2 && quick_ones_done();
        }
        EXPECT_TRUE(writing) << "the z songs were never being written together";
        kill(child, signal_number);
        EXPECT_EQ(wait_for_status(child), 128 + signal_number);
        // One line says how far it got: the quick songs done and the two z songs stopped, or,
        // when the signal comes between the last quick song's rename and its worker counting
        // it, that one among the stopped.
        const std::string errors = slurp(console_file_beside(dir, ".interrupted.errors"));
        EXPECT_TRUE(std::regex_match(
            errors, std::regex("retrak-batch: interrupted after (12 of 14 songs; 2|11 of 14 "
                               "songs; 3) stopped part-way and 0 not started, their outputs "
                               "left as they were\n")))
            << errors;
        EXPECT_EQ(slurp(dir / "r.jsonl"), "the earlier report");
        for (const std::string& name : quick) {
            EXPECT_EQ(slurp(dir / (name + ".s3m")), retrak_output_for(name + ".mtm")) << name;
        }
        EXPECT_EQ(slurp(dir / "s/z1.s3m"), "the earlier conversion");
        EXPECT_EQ(slurp(dir / "s/z2.s3m"), "the earlier conversion");
        EXPECT_EQ(temporary_files_below(dir), std::vector<std::string>{});
        fs::remove(out_file);
        fs::remove(console_file_beside(dir, ".interrupted.errors"));
    }
}

// Reads from a pipe opened without waiting until some bytes come, for up to a minute: whether
// its writer got as far as writing.
bool bytes_come_out(int pipe_end) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{pipe_end, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            if (read(pipe_end, buffer, sizeof buffer) > 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no writer yet
        }
    }
    return false;
}

// Waits for a started program while reading the pipe it writes, for up to a minute: should it
// go on writing, it runs to its end rather than wait for ever on a full pipe.
int wait_draining(Running& program, int pipe_end) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    char buffer[65536];
    int status = 0;
    while (waitpid(program.pid(), &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "still running a minute on";
            return -1;  // the guard ends it
        }
        pollfd ready{pipe_end, POLLIN, 0};
        if (poll(&ready, 1, 10) > 0 && read(pipe_end, buffer, sizeof buffer) <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    program.wait();  // reaped already: only forgets it
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A terminal's Ctrl+C reaches the whole foreground group: the shell and the program. The shell
// stops its loop only when the program ends by the signal itself (one that handles it and
// exits is taken to have dealt with it), so either program must end so. The output is a pipe
// the test holds: once bytes come out of it the program is converting, with its handlers in
// place, and it stays at it, waiting on the pipe, until the interrupt comes.
TEST_F(BatchTree, AShellLoopStopsAtTheFirstInterrupt) {
    put("slow.mtm", slow_to_write_song());
    const std::string retrak = RETRAK_BINARY;
    const std::string batch = RETRAK_BATCH_BINARY;
    for (const std::string& command :
         {"'" + retrak + "' slow.mtm", "'" + batch + "' -f slow.mtm"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(mkfifo((dir / "slow.s3m").c_str(), 0600), 0);
        const int output = open((dir / "slow.s3m").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(output, 0);
        const std::string loop =
            "for i in 1 2 3; do : > started.$i; " + command + " >/dev/null 2>&1; done";
        const pid_t shell = fork();
        if (shell == 0) {
            setpgid(0, 0);
            // A suite started in the background has interrupts ignored, and a shell keeps
            // ignoring what it was started ignoring.
            std::signal(SIGINT, SIG_DFL);
            if (chdir(dir.c_str()) == 0) {
                execl("/bin/bash", "bash", "-c", loop.c_str(), static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        setpgid(shell, shell);
        Running running(shell, true);
        const bool writing = bytes_come_out(output);
        if (writing) {
            kill(-shell, SIGINT);
        }
        const int status = writing ? wait_draining(running, output) : -1;
        close(output);
        ASSERT_TRUE(writing) << "the first run never began writing";
        EXPECT_EQ(status, 128 + SIGINT);
        EXPECT_TRUE(fs::exists(dir / "started.1"));
        EXPECT_FALSE(fs::exists(dir / "started.2")) << "the loop went on after the interrupt";
        EXPECT_EQ(temporary_files_below(dir), std::vector<std::string>{});
        for (const char* name : {"started.1", "started.2", "started.3", "slow.s3m"}) {
            fs::remove(dir / name);
        }
    }
}

// Interrupted at any moment among hundreds of short conversions on many threads, some output
// files being created, some renamed into place: whatever output exists is complete, and no
// temporary file stays.
TEST_F(BatchTree, AnInterruptAmongManyConversionsLeavesNoHalfFiles) {
    const std::vector<uint8_t> song = mtm_bytes(make_demo_song());
    for (int i = 0; i < 400; ++i) {
        put("many/" + std::to_string(1000 + i) + ".mtm", song);
    }
    const std::string expected = retrak_output_for("many/1000.mtm");
    for (const int after_outputs : {1, 50, 200}) {
        SCOPED_TRACE(after_outputs);
        for (const auto& entry : fs::directory_iterator(dir / "many")) {
            if (entry.path().extension() == ".s3m") {
                fs::remove(entry.path());
            }
        }
        const fs::path out_file = console_file_beside(dir, ".many.out");
        const pid_t child = start_program(RETRAK_BATCH_BINARY, dir, {"-j8", "many"}, out_file,
                                          console_file_beside(dir, ".many.errors"));
        const auto outputs = [&] {
            int count = 0;
            for (const auto& entry : fs::directory_iterator(dir / "many")) {
                count += entry.path().extension() == ".s3m" ? 1 : 0;
            }
            return count;
        };
        for (int wait = 0; wait < 20000 && outputs() < after_outputs; ++wait) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        kill(child, SIGINT);
        const int status = wait_for_status(child);
        EXPECT_TRUE(status == 128 + SIGINT || status == 0) << status;  // 0: it finished first
        for (const auto& entry : fs::directory_iterator(dir / "many")) {
            if (entry.path().extension() == ".s3m") {
                EXPECT_EQ(slurp(entry.path()), expected) << entry.path();
            }
        }
        EXPECT_EQ(temporary_files_below(dir), std::vector<std::string>{});
        fs::remove(out_file);
        fs::remove(console_file_beside(dir, ".many.errors"));
    }
}

// Over a thousand songs that fail once their output is open (every write past a small file
// size limit fails), under a descriptor limit a leak of one per song would soon reach: each
// fails for its own reason, none for want of a descriptor.
TEST_F(BatchTree, AThousandFailuresLeaveNoDescriptorOpen) {
    const std::vector<uint8_t> song = mtm_bytes(make_demo_song());
    for (int i = 0; i < 1000; ++i) {
        put("many/" + std::to_string(1000 + i) + ".mtm", song);
    }
    // Standard error through a pipe, which the file size limit does not cut short.
    const fs::path errors_pipe = console_file_beside(dir, ".errors.fifo");
    ASSERT_EQ(mkfifo(errors_pipe.c_str(), 0600), 0);
    std::string errors;
    std::thread reader([&] {
        std::ifstream from(errors_pipe, std::ios::binary);
        errors.assign(std::istreambuf_iterator<char>(from), {});
    });
    const pid_t child = start_program(RETRAK_BATCH_BINARY, dir, {"-q", "-j2", "many"},
                                      console_file_beside(dir, ".many.out"), errors_pipe, [] {
                                          std::signal(SIGXFSZ, SIG_IGN);
                                          const rlimit file_size{1000, 1000};
                                          setrlimit(RLIMIT_FSIZE, &file_size);
                                          const rlimit descriptors{32, 32};
                                          setrlimit(RLIMIT_NOFILE, &descriptors);
                                      });
    EXPECT_EQ(wait_for_status(child), 1);
    reader.join();
    fs::remove(errors_pipe);
    fs::remove(console_file_beside(dir, ".many.out"));
    int failed_writing = 0;
    for (const std::string& line : lines_of(errors)) {
        failed_writing +=
            line.starts_with("failed many/") && contains(line, "error writing") ? 1 : 0;
    }
    EXPECT_EQ(failed_writing, 1000)
        << errors.substr(errors.size() > 3000 ? errors.size() - 3000 : 0);
    EXPECT_EQ(temporary_files_below(dir), std::vector<std::string>{});
}

// Every song set, the demo and (when present) the shared collection, converted by both
// programs without and with -r: the outputs must be the same bytes.
class BatchMatchesRetrak : public BatchCli {
  protected:
    void expect_same_outputs(const std::vector<std::string>& songs) {
        for (const std::vector<std::string>& switches :
             {std::vector<std::string>{}, std::vector<std::string>{"-r"}}) {
            SCOPED_TRACE(switches.empty() ? "without -r" : "with -r");
            // Beside the inputs without -r; mirrored under a folder with it.
            const bool mirrored = !switches.empty();
            std::vector<std::string> args = {"-f", "in"};
            if (mirrored) {
                args.insert(args.end(), {"-r", "-o", "out"});
            }
            const BatchRun run = run_batch(args);
            EXPECT_EQ(run.status, 0) << run.errors;
            for (const std::string& song : songs) {
                const std::string output = retrak::output_name_for(song);
                const fs::path written =
                    mirrored ? dir / "out" / fs::path(output).lexically_relative("in")
                             : dir / output;
                EXPECT_EQ(slurp(written), retrak_output_for(song, switches)) << song;
            }
        }
    }
};

TEST_F(BatchMatchesRetrak, OnTheDemoAndTheSongSet) {
    std::vector<std::string> songs;
    put("in/DEMO.MTM", make_demo_song());
    songs.push_back("in/DEMO.MTM");
    for (const NamedSong& song : converter_song_set()) {
        put("in/set/" + song.name + ".mtm", song.bytes);
        songs.push_back("in/set/" + song.name + ".mtm");
    }
    expect_same_outputs(songs);
}

TEST_F(BatchMatchesRetrak, OnTheSongCollection) {
    SKIP_WITHOUT_CORPUS();
    std::vector<std::string> songs;
    for (const fs::path& song : corpus_songs()) {
        const std::string name = "in/" + song.filename().string();
        const std::string bytes = slurp(song);
        put(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        songs.push_back(name);
    }
    expect_same_outputs(songs);
}

// On a terminal, standard error shows the progress line while the batch runs and nothing of
// it afterwards; elsewhere it never appears.
TEST_F(BatchTree, ProgressIsDrawnOnATerminalAndClearedAtTheEnd) {
    // The output is a pipe the test reads only once the progress line is on the screen, so the
    // batch runs for as long as that takes.
    put("s/song.mtm", make_demo_song());
    ASSERT_EQ(mkfifo((dir / "s/song.s3m").c_str(), 0600), 0);
    int terminal = -1;
    int child_side = -1;
    ASSERT_EQ(openpty(&terminal, &child_side, nullptr, nullptr, nullptr), 0);
    const fs::path out_file = console_file_beside(dir, ".pty.out");
    const pid_t child = start_program(RETRAK_BATCH_BINARY, dir, {"-f", "s"}, out_file, {},
                                      [&] { dup2(child_side, 2); });
    close(child_side);
    std::string screen;
    const std::string progress =
        "\r0/1 song, 0 bytes/" + human_bytes(fs::file_size(dir / "s/song.mtm"));
    read_screen(terminal, screen, progress);
    EXPECT_TRUE(contains(screen, progress)) << screen;
    const std::string written = slurp(dir / "s/song.s3m");  // the pipe, to its end
    read_screen(terminal, screen, "");
    close(terminal);
    EXPECT_EQ(wait_for_status(child), 0);
    fs::remove(out_file);
    EXPECT_EQ(written, retrak_output_for("s/song.mtm"));

    // Gone before the summary: the last redraw blanks the line and returns to its start.
    const size_t summary = screen.find("Converted 1 song (");
    ASSERT_NE(summary, std::string::npos) << screen;
    EXPECT_TRUE(std::regex_search(screen.substr(0, summary), std::regex("\r +\r$"))) << screen;
    EXPECT_EQ(screen.find('\n'), screen.size() - 1) << screen;  // one whole line: the summary

    fs::remove(dir / "s/song.s3m");
    const BatchRun to_file = run_batch({"-f", "s"});
    EXPECT_EQ(to_file.status, 0);
    EXPECT_FALSE(contains(to_file.errors, "\r"));
    EXPECT_EQ(lines_of(to_file.errors).size(), 1u);
}

}  // namespace
