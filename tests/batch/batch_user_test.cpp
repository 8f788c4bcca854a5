// What a user meets first with a messy archive: songs cut short, disks that fill up, folders
// that cannot be written or read, long and dotted names, several PATHs, and the dry run. Each
// test makes its own tree (and, as root, its own small file system).
#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cstring>
#include <regex>

#include "batch_runner.h"
#include "change_songs.h"
#include "corpus_dir.h"
#include "retrak.hpp"
#include "song_set.h"

namespace {

MtmSong demo_named(const std::string& name) {
    MtmSong song = make_demo_song();
    song.name = name;
    return song;
}

std::vector<uint8_t> cut(const std::vector<uint8_t>& bytes, size_t length) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(length));
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// In a started program: root, whom no permission stops, becomes nobody; a program that cannot
// ends with 77, which the test takes for a skip.
void become_nobody_when(bool as_nobody) {
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(77);
    }
}

// The report's records by input.
std::map<std::string, std::string> records_by_input(const std::string& report) {
    std::map<std::string, std::string> records;
    for (const std::string& line : lines_of(report)) {
        records[json_field(line, "input")] = line;
    }
    return records;
}

// The core itself: how many bytes a song lacks is what its header and sample records declare
// less what the input holds, whichever way it is converted.
TEST(MissingInputBytes, AreWhatTheHeaderDeclaresBeyondTheInput) {
    const std::vector<uint8_t> whole = mtm_bytes(make_demo_song());
    const uint64_t size = whole.size();
    // A header alone declares its sample records, the 128-byte order list, one pattern of
    // 64 bytes: 66 + 128 + 64 = 258 bytes when all but the signature reads as zeros. A sample
    // record that is missing declares no data: what a song lacks is counted from what is read,
    // so the cases cut short keep their sample records.
    const std::vector<std::pair<size_t, uint64_t>> cases = {
        {whole.size(), 0}, {whole.size() - 1, 1}, {whole.size() - 5000, 5000}, {1000, size - 1000},
        {3, 255},
    };
    for (const auto& [length, missing] : cases) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> input = cut(whole, length);
        std::vector<uint8_t> output;
        const retrak::Result result =
            retrak::convert_buffer("song.mtm", input.data(), input.size(), output, {});
        EXPECT_EQ(result.status, 0) << result.reason;
        EXPECT_EQ(result.missing_input_bytes, missing);

        // The head conversion of a file of that length, given only its first part.
        std::vector<uint8_t> head_output;
        std::vector<retrak::InputPiece> pieces;
        const retrak::Result head =
            retrak::convert_head("song.mtm", input.data(), std::min<size_t>(input.size(), 4096),
                                 input.size(), head_output, pieces, {});
        EXPECT_EQ(head.missing_input_bytes, missing);

        retrak::Options strict;
        strict.refuse_cut_short = true;
        const retrak::Result refused =
            retrak::convert_buffer("song.mtm", input.data(), input.size(), output, strict);
        EXPECT_EQ(refused.status, missing == 0 ? 0 : 1);
        if (missing != 0) {
            EXPECT_EQ(refused.reason,
                      "song.mtm is cut short: " + std::to_string(missing) + " bytes missing");
            EXPECT_TRUE(output.empty());
        }
    }
}

using BatchUser = BatchCli;

// retrak keeps its bytes, its standard output and its status and warns on standard error;
// the batch marks, counts and (with --strict) fails the song.
TEST_F(BatchUser, ASongCutShortIsConvertedWithAWarningOrRefusedWhenStrict) {
    const std::vector<uint8_t> whole = mtm_bytes(make_demo_song());
    put("s/whole.mtm", whole);
    put("s/cut.mtm", cut(whole, 5000));
    const std::string missing = std::to_string(whole.size() - 5000);

    // retrak, with its standard error apart.
    const SeparateRun retrak = run_apart(RETRAK_BINARY, dir / "s", {"cut.mtm"});
    const std::string& console = retrak.out;
    const std::string& errors = retrak.errors;
    EXPECT_EQ(retrak.status, 0);
    EXPECT_EQ(errors, "retrak: warning: cut.mtm is cut short: " + missing +
                          " bytes missing, converted as zeros\n");
    EXPECT_FALSE(contains(console, "cut short"));
    EXPECT_TRUE(contains(console, "Wrote 'cut.s3m', ")) << console;
    const std::string retrak_wrote = slurp(dir / "s/cut.s3m");
    fs::remove(dir / "s/cut.s3m");

    const BatchRun run = run_batch({"--report", "r.csv", "s"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(slurp(dir / "s/cut.s3m"), retrak_wrote);
    EXPECT_EQ(lines_of(run.errors).size(), 2u) << run.errors;
    EXPECT_TRUE(run.errors.starts_with("warning s/cut.mtm: cut short, " + missing +
                                       " bytes missing (read as zeros); converted to s/cut.s3m"))
        << run.errors;
    EXPECT_EQ(summary_of(run), "Converted 2 songs (21 KB); 1 cut short");
    const std::vector<std::string> csv = lines_of(slurp(dir / "r.csv"));
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv_fields(csv[1])[2], "converted");
    EXPECT_EQ(csv_fields(csv[1])[7], missing);  // s/cut.mtm
    EXPECT_EQ(csv_fields(csv[2])[7], "0");      // s/whole.mtm

    // --strict: a failure, and the output it would replace stays as it was.
    put_text("s/cut.s3m", "the earlier conversion");
    const BatchRun strict = run_batch({"--strict", "-f", "--report", "r.jsonl", "s"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(slurp(dir / "s/cut.s3m"), "the earlier conversion");
    EXPECT_TRUE(strict.errors.starts_with("failed s/cut.mtm: cut short: " + missing +
                                          " bytes missing; not converted\n"))
        << strict.errors;
    EXPECT_EQ(summary_of(strict), "Converted 1 song (16 KB); 1 failed");
    const auto records = records_by_input(slurp(dir / "r.jsonl"));
    EXPECT_EQ(json_field(records.at("s/cut.mtm"), "outcome"), "failed");
    EXPECT_EQ(json_field(records.at("s/cut.mtm"), "truncated"), missing);
    EXPECT_TRUE(temporary_files_below(dir).empty());
}

// Each kind of change in the song's record and on its -v line; the summary counts the songs
// that play differently apart from those that only lost cells nothing plays. A song written
// exactly says nothing.
TEST_F(BatchUser, EachSongsChangesAreInItsRecordItsLineAndTheSummary) {
    std::map<std::string, ChangeSong> by_input;
    for (const ChangeSong& song : change_song_set()) {
        const std::string name = (song.shrink_long_samples ? "r/" : "plain/") + song.name + ".mtm";
        put(name, song.bytes);
        by_input[name] = song;
    }
    std::map<std::string, std::string> records;
    std::string lines;
    std::vector<std::string> summaries;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-v", "--report", "plain.jsonl", "plain"},
          std::vector<std::string>{"-v", "-r", "--report", "r.jsonl", "r"}}) {
        const BatchRun run = run_batch(args);
        EXPECT_EQ(run.status, 0) << run.errors;
        lines += run.out + run.errors;
        for (const auto& [input, record] : records_by_input(slurp(dir / args[args.size() - 2]))) {
            records[input] = record;
        }
        const std::vector<std::string> errors = lines_of(run.errors);
        summaries.push_back(errors.size() >= 2 ? errors[errors.size() - 2] : "");
    }
    for (const auto& [input, song] : by_input) {
        SCOPED_TRACE(input);
        ASSERT_EQ(records.count(input), 1u);
        const std::string& record = records.at(input);
        std::string wanted = "[";
        std::string words;
        for (const ExpectedChange& change : song.changes) {
            wanted += std::string(wanted.size() > 1 ? "," : "") + "{\"kind\":\"" +
                      retrak::change_name(change.kind) +
                      "\",\"count\":" + std::to_string(change.count) +
                      ",\"plays_differently\":" + (change.plays_differently ? "true" : "false") +
                      ",\"pattern\":" + std::to_string(change.pattern) +
                      ",\"row\":" + std::to_string(change.row) +
                      ",\"channel\":" + std::to_string(change.channel) +
                      ",\"sample\":" + std::to_string(change.sample) + ",\"text\":\"" +
                      retrak::describe(change) + "\"}";
            if (change.kind != RETRAK_CHANGE_CUT_SHORT) {
                words += " | " + retrak::describe(change);
            }
        }
        EXPECT_EQ(json_field(record, "changes"), wanted + "]");
        const std::string output = input.substr(0, input.size() - 4) + ".s3m";
        const std::string line =
            song.name == "cut-short"
                ? "converted to " + output + " (" + json_field(record, "output_bytes") + " bytes)\n"
                : output + " (" + json_field(record, "output_bytes") + " bytes)" + words + "\n";
        EXPECT_TRUE(contains(lines, line)) << line << "\nnot in\n" << lines;
    }
    EXPECT_EQ(summaries[0],
              "2 songs play differently: 1 with fine volume slides one step short (EBF), 1 with "
              "portamentos capped at DF; 8 songs only lost cells nothing plays");
    EXPECT_EQ(summaries[1],
              "3 songs play differently: 3 with shrunk samples, 1 with slides on shrunk samples, "
              "1 with offsets dropped");

    // A dry run tells the same before anything is written.
    const BatchRun dry = run_batch({"-n", "-f", "plain"});
    EXPECT_EQ(dry.status, 0) << dry.errors;
    EXPECT_TRUE(contains(dry.out + dry.errors,
                         "would convert plain/pattern-loop.mtm -> plain/pattern-loop.s3m | 2 "
                         "pattern-loop cells (E6x) not written"))
        << dry.out << dry.errors;
    EXPECT_TRUE(contains(dry.errors, summaries[0])) << dry.errors;

    // Nothing to tell: no line but the summary, no changes in the record.
    const BatchRun none = run_batch({"--report", "none.jsonl", "plain/none.mtm"});
    EXPECT_EQ(lines_of(none.errors).size(), 1u) << none.errors;
    EXPECT_EQ(json_field(lines_of(slurp(dir / "none.jsonl")).at(0), "changes"), "[]");
}

// --verify: every song of the set judged by ear in libopenmpt, each record and -v line saying
// how it sounds, a difference between the players' readings that the judge knows named as
// such, and the count before the summary. A build without libopenmpt says it cannot.
TEST_F(BatchUser, VerifyJudgesEachConversionByEar) {
    for (const NamedSong& song : converter_song_set()) {
        put("set/" + song.name + ".mtm", song.bytes);
    }
    const BatchRun run = run_batch({"--verify", "-v", "--report", "r.jsonl", "set"});
    if (run.status == 2 && contains(run.errors, "--verify is not available")) {
        GTEST_SKIP() << "this build has no libopenmpt: " << run.errors;
    }
    EXPECT_EQ(run.status, 0) << run.errors;
    const auto records = records_by_input(slurp(dir / "r.jsonl"));
    ASSERT_EQ(records.size(), converter_song_set().size());
    for (const auto& [input, record] : records) {
        SCOPED_TRACE(input);
        const std::string verify = json_field(record, "verify");
        EXPECT_TRUE(contains(verify, "\"verdict\":\"same\"")) << verify;
    }
    EXPECT_TRUE(contains(json_field(records.at("set/loops.mtm"), "verify"),
                         "\"cause\":\"sample offsets past a sample's end"));
    EXPECT_TRUE(contains(json_field(records.at("set/bare.mtm"), "verify"), "\"cause\":\"\""));
    EXPECT_TRUE(contains(run.out + run.errors, "| sounds as its MTM (known: sample offsets past"))
        << run.out;
    EXPECT_TRUE(contains(run.errors, "Verified by ear: 6 songs sound as their MTM\n"))
        << run.errors;

    // A song that -r makes sound otherwise, with the changes that do it as the cause.
    const fs::path liquid = corpus_dir() / "liquid_rave.mtm";
    if (fs::exists(liquid)) {
        const std::string bytes = slurp(liquid);
        put("r/liquid_rave.mtm", std::vector<uint8_t>(bytes.begin(), bytes.end()));
        const BatchRun shrunk = run_batch({"--verify", "-r", "--report", "r.jsonl", "r"});
        EXPECT_EQ(shrunk.status, 0) << shrunk.errors;
        const std::string verify = json_field(lines_of(slurp(dir / "r.jsonl")).at(0), "verify");
        EXPECT_TRUE(contains(verify, "\"verdict\":\"differs\"")) << verify;
        EXPECT_TRUE(contains(verify, "play differently: shrunk-sample, slide-on-shrunk-sample"))
            << verify;
        EXPECT_TRUE(
            contains(shrunk.errors, "Verified by ear: 0 songs sound as their MTM, 1 differs"))
            << shrunk.errors;
    } else {
        std::printf("no song collection at %s: liquid_rave with -r not verified\n",
                    corpus_dir().c_str());
    }

    // Without it, no record says anything of the sound.
    const BatchRun plain = run_batch({"-f", "--report", "plain.jsonl", "set/bare.mtm"});
    EXPECT_EQ(plain.status, 0) << plain.errors;
    EXPECT_FALSE(contains(slurp(dir / "plain.jsonl"), "verify"));
    EXPECT_FALSE(contains(plain.errors, "Verified"));
}

// As root: a file system of 128 KiB of its own, in a mount namespace of the test's own, fills
// up after a few songs. The song that meets it fails with the system's reason and leaves
// nothing; no song is started after it.
TEST_F(BatchUser, AFullDiskStopsTheBatchAndSaysWhy) {
    if (!running_as_root()) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    fs::create_directory(dir / "small");
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=128k") != 0) {
        GTEST_SKIP() << "no small file system here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path point;
        ~Unmount() { umount2(point.c_str(), MNT_DETACH); }
    } const unmount{dir / "small"};
    const int songs = 16;  // 16 KB each: about eight fit
    for (int i = 0; i < songs; ++i) {
        put("in/" + std::to_string(10 + i) + ".mtm", demo_named("song " + std::to_string(i)));
    }
    const BatchRun run = run_batch({"-j1", "-o", "small/out", "--report", "r.jsonl", "in"});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> errors = lines_of(run.errors);
    ASSERT_EQ(errors.size(), 3u) << run.errors;
    EXPECT_TRUE(std::regex_match(
        errors[0], std::regex("failed in/[0-9]+\\.mtm: (error writing|cannot create) "
                              "small/out/[0-9]+\\.s3m: No space left on device; nothing was "
                              "written")))
        << errors[0];
    EXPECT_TRUE(
        std::regex_match(errors[1], std::regex("retrak-batch: the output disk is full \\(No space "
                                               "left on device\\): [0-9]+ songs? (was|were) not "
                                               "started")))
        << errors[1];
    std::map<std::string, int> outcomes;
    for (const auto& [input, record] : records_by_input(slurp(dir / "r.jsonl"))) {
        const std::string outcome = json_field(record, "outcome");
        ++outcomes[outcome];
        const fs::path output = dir / json_field(record, "output");
        if (outcome == "converted") {
            EXPECT_EQ(slurp(output), retrak_output_for(input)) << input;
        } else {
            EXPECT_FALSE(fs::exists(output)) << input;
        }
        if (outcome == "not started") {
            EXPECT_EQ(json_field(record, "reason"),
                      "the output disk is full: No space left on device; nothing was written");
        }
    }
    EXPECT_GE(outcomes["converted"], 1);
    EXPECT_EQ(outcomes["failed"], 1);
    EXPECT_GE(outcomes["not started"], 1);
    EXPECT_EQ(outcomes["converted"] + outcomes["failed"] + outcomes["not started"], songs);
    EXPECT_TRUE(contains(summary_of(run),
                         "; 1 failed, " + std::to_string(outcomes["not started"]) + " not started"))
        << summary_of(run);
    EXPECT_TRUE(temporary_files_below(dir).empty());
}

// As root: the report's name is a mount point (a file bound over it, in a mount namespace of
// the test's own), so the finished report cannot be renamed into place. That is an error, the
// temporary file is removed, and what the name shows stays.
TEST_F(BatchUser, AReportThatCannotBeRenamedIntoPlaceLeavesNoTemporaryFile) {
    if (!running_as_root()) {
        GTEST_SKIP() << "binding a file over another needs root";
    }
    put("s/a.mtm", demo_named("a"));
    put_text("r.jsonl", "under the mount");
    put_text("bound.jsonl", "the earlier report");
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((dir / "bound.jsonl").c_str(), (dir / "r.jsonl").c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path point;
        ~Unmount() { umount2(point.c_str(), MNT_DETACH); }
    } const unmount{dir / "r.jsonl"};
    const BatchRun run = run_batch({"--report", "r.jsonl", "s"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.errors,
                         "retrak-batch: error writing the report r.jsonl: Device or "
                         "resource busy\n"))
        << run.errors;
    EXPECT_EQ(slurp(dir / "r.jsonl"), "the earlier report");
    EXPECT_TRUE(temporary_files_below(dir).empty());
}

// A folder the user may not write, and one the user may not read: as root the batch runs as
// nobody, since root may write anywhere.
TEST_F(BatchUser, UnwritableAndUnreadableFoldersAreRecordedWithTheReason) {
    put("music/ro/a.mtm", demo_named("a"));
    put("music/ro/b.mtm", demo_named("b"));
    put("music/locked/c.mtm", demo_named("c"));
    put("music/ok/d.mtm", demo_named("d"));
    const bool as_nobody = running_as_root();
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0777) : fs::perms(0644));
    }
    fs::permissions(dir, fs::perms(0777));
    fs::permissions(dir / "music/ro", fs::perms(0555));
    fs::permissions(dir / "music/locked", fs::perms(0));
    const auto drop_to_nobody = [as_nobody] { become_nobody_when(as_nobody); };
    const BatchRun run = run_batch({"--report", "-", "music"}, drop_to_nobody);
    const bool read_only_writable = !as_nobody && access((dir / "music/ro").c_str(), W_OK) == 0;
    // Given back at once, so that a failed assertion below leaves a folder the teardown removes.
    fs::permissions(dir / "music/locked", fs::perms(0755));
    fs::permissions(dir / "music/ro", fs::perms(0755));
    if (run.status == 77) {
        GTEST_SKIP() << "cannot run as nobody here";
    }
    if (read_only_writable) {
        GTEST_SKIP() << "this user may write a read-only folder";
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines_before_summary(run),
              (std::vector<std::string>{
                  "failed music/locked: cannot read the folder: Permission denied",
                  "failed music/ro/a.mtm: cannot create music/ro/a.s3m: Permission denied; "
                  "nothing was written",
                  "failed music/ro/b.mtm: cannot create music/ro/b.s3m: Permission denied; "
                  "nothing was written",
                  "retrak-batch: 2 conversions cannot be written beside their songs (Permission "
                  "denied): -o DIR puts the conversions under DIR instead",
              }));
    EXPECT_EQ(summary_of(run), "Converted 1 song (16 KB); 3 failed");
    // The report on standard output: a record for the folder too.
    const auto records = records_by_input(run.out);
    ASSERT_EQ(records.size(), 4u) << run.out;
    EXPECT_EQ(json_field(records.at("music/locked"), "outcome"), "failed");
    EXPECT_EQ(json_field(records.at("music/locked"), "reason"),
              "cannot read the folder: Permission denied");
    EXPECT_EQ(json_field(records.at("music/ok/d.mtm"), "outcome"), "converted");
    EXPECT_EQ(slurp(dir / "music/ok/d.s3m"), retrak_output_for("music/ok/d.mtm"));
    EXPECT_FALSE(fs::exists(dir / "music/ro/a.s3m"));
}

// Deep trees of long names convert, beside the inputs and mirrored under -o.
TEST_F(BatchUser, LongNamesConvertAsFarAsTheSystemAllows) {
    const std::string deep = "music/" + std::string(200, 'a') + "/" + std::string(200, 'b');
    const std::string song = deep + "/" + std::string(240, 'c') + ".mtm";
    put(song, make_demo_song());
    const BatchRun beside = run_batch({"music"});
    EXPECT_EQ(beside.status, 0) << beside.errors;
    const std::string output = deep + "/" + std::string(240, 'c') + ".s3m";
    EXPECT_EQ(slurp(dir / output), retrak_output_for(song));
    const BatchRun mirrored = run_batch({"-o", "out", "music"});
    EXPECT_EQ(mirrored.status, 0) << mirrored.errors;
    EXPECT_TRUE(fs::exists(dir / "out" / fs::path(output).lexically_relative("music")));
}

// --names full, --exclude and several PATHs under -o, each against the default.
TEST_F(BatchUser, NamesFullExcludeAndSeveralPathsShapeTheOutputs) {
    put("d1/song.mtm", demo_named("song"));
    put("d1/song.v2.mtm", demo_named("song v2"));
    put("d1/old/song.mtm", demo_named("old"));
    put("d1/keep/x.bak.mtm", demo_named("bak"));
    put("d2/song.mtm", demo_named("other song"));

    const BatchRun first = run_batch({"-n", "d1"});
    EXPECT_EQ(first.status, 1);  // song.mtm and song.v2.mtm: one output
    EXPECT_EQ(count_of(first.errors, "conflict d1/song"), 2u) << first.errors;

    const BatchRun full = run_batch(
        {"--names", "full", "--exclude", "old", "--exclude", "*.bak.*", "-o", "out", "d1", "d2"});
    EXPECT_EQ(full.status, 0) << full.errors;
    std::map<std::string, std::string> made;
    for (const auto& [name, content] : tree_of(dir / "out")) {
        made[name] = content == "dir" ? "dir" : "file";
    }
    EXPECT_EQ(made, (std::map<std::string, std::string>{{"d1", "dir"},
                                                        {"d1/song.s3m", "file"},
                                                        {"d1/song.v2.s3m", "file"},
                                                        {"d2", "dir"},
                                                        {"d2/song.s3m", "file"}}));
    EXPECT_EQ(slurp(dir / "out/d1/song.v2.s3m"), retrak_output_for("d1/song.v2.mtm"));
    EXPECT_EQ(slurp(dir / "out/d2/song.s3m"), retrak_output_for("d2/song.mtm"));

    // A PATH that a pattern matches is still taken: patterns apply below the PATHs.
    const BatchRun named = run_batch({"-n", "--exclude", "d1", "--exclude", "*.mtm", "d1"});
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(summary_of(named), "retrak-batch: no *.mtm files found");
    // One PATH: its own name is not kept.
    const BatchRun one = run_batch({"-n", "-o", "single", "d2"});
    EXPECT_EQ(one.out, "would convert d2/song.mtm -> single/song.s3m\n");
}

// A dry run reads each song's start: it says "would convert" only for what would convert.
TEST_F(BatchUser, ADryRunDetectsWhatWouldFail) {
    put("m/good.mtm", make_demo_song());
    put_text("m/junk.mtm", "not a song at all");
    put("m/cut.mtm", cut(mtm_bytes(make_demo_song()), 4000));
    const auto before = tree_of(dir);
    const BatchRun run = run_batch({"-n", "m"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(tree_of(dir), before);
    EXPECT_EQ(run.out, "would convert m/good.mtm -> m/good.s3m\n");
    const std::vector<std::string> errors = lines_of(run.errors);
    ASSERT_EQ(errors.size(), 3u) << run.errors;
    EXPECT_TRUE(errors[0].starts_with("warning m/cut.mtm: cut short, ")) << errors[0];
    EXPECT_EQ(errors[1], "would fail m/junk.mtm: not of a known format");
    EXPECT_EQ(summary_of(run), "Would convert 2 songs (20 KB); 1 cut short, 1 would fail");
    const BatchRun strict = run_batch({"-n", "--strict", "m"});
    EXPECT_TRUE(contains(strict.errors, "would fail m/cut.mtm: cut short")) << strict.errors;
}

// The dry run converts as the real run does, into nothing: short songs that declare samples of
// 1 GiB and of nearly 4 GiB stream their missing bytes as zeros under a memory limit far below
// either, and would convert; nothing is written.
TEST_F(BatchUser, ADryRunStreamsWhatTheRealRunStreams) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own mappings do not fit under the limit";
#endif
    const std::pair<const char*, uint32_t> declared[] = {{"m/1gib.mtm", 0x40000000u},
                                                         {"m/4gib.mtm", 0xFFFFFFF0u}};
    for (const auto& [name, length] : declared) {
        MtmSong song;
        song.samples = {SongSample{"long", std::vector<uint8_t>(16, 1), length}};
        put(name, song);
    }
    const auto before = tree_of(dir);
    const BatchRun run = run_batch({"-n", "-j1", "m"}, [] {
        const rlimit memory{256 << 20, 256 << 20};
        setrlimit(RLIMIT_AS, &memory);
    });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(lines_before_summary(run),
              (std::vector<std::string>{
                  "warning m/1gib.mtm: cut short, 1073741808 bytes missing (read as zeros); would "
                  "convert to m/1gib.s3m",
                  "warning m/4gib.mtm: cut short, 4294967264 bytes missing (read as zeros); would "
                  "convert to m/4gib.s3m",
              }));
    EXPECT_EQ(summary_of(run), "Would convert 2 songs (622 bytes); 2 cut short");
    EXPECT_EQ(tree_of(dir), before);
}

// What only -r can convert (sample data past the first 256 MiB, which shrinking brings in
// reach) would fail without it and would convert with it; a song that cannot be read would fail
// either way, and fails the run.
TEST_F(BatchUser, ADryRunJudgesWithTheRealRunsOptionsAndReads) {
    put("m/far.mtm", sample_data_past_256_mib_song());
    put("m/locked.mtm", make_demo_song());
    const bool as_nobody = running_as_root();
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(dir / "m", fs::perms(0755));
    fs::permissions(dir / "m/far.mtm", fs::perms(0644));
    fs::permissions(dir / "m/locked.mtm", fs::perms(0));
    const auto drop_to_nobody = [as_nobody] { become_nobody_when(as_nobody); };
    const BatchRun plain = run_batch({"-n", "m"}, drop_to_nobody);
    const BatchRun shrinking = run_batch({"-n", "-r", "m"}, drop_to_nobody);
    fs::permissions(dir / "m/locked.mtm", fs::perms(0644));
    if (plain.status == 77) {
        GTEST_SKIP() << "cannot run as nobody here";
    }
    EXPECT_EQ(plain.status, 1);
    EXPECT_TRUE(contains(plain.errors, "would fail m/far.mtm: ")) << plain.errors;
    EXPECT_TRUE(contains(plain.errors, "past the first 256 MiB")) << plain.errors;
    EXPECT_EQ(shrinking.status, 1);
    // Its sample's data is missing: a warning, and a song that would convert (shrinking the
    // sample, which the line goes on to tell).
    EXPECT_TRUE(contains(shrinking.errors,
                         "warning m/far.mtm: cut short, 268435456 bytes missing "
                         "(read as zeros); would convert to m/far.s3m | 1 sample longer than "
                         "64000 bytes shrunk"))
        << shrinking.errors;
    for (const BatchRun* run : {&plain, &shrinking}) {
        EXPECT_TRUE(
            contains(run->errors, "would fail m/locked.mtm: cannot open it: Permission denied"))
            << run->errors;
    }
    EXPECT_EQ(summary_of(shrinking), "Would convert 1 song (333 bytes); 1 cut short, 1 would fail");
}

// With -o, a folder below it that cannot be made (a file has its name) fails each of its songs
// with the reason, and none of them is converted; the other songs are.
TEST_F(BatchUser, AnOutputSubfolderThatCannotBeMadeFailsItsSongs) {
    put("in/a.mtm", demo_named("a"));
    put("in/sub/b.mtm", demo_named("b"));
    put("in/sub/c.mtm", demo_named("c"));
    put_text("out/sub", "a file");
    const BatchRun run = run_batch({"-o", "out", "--report", "r.jsonl", "in"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines_before_summary(run),
              (std::vector<std::string>{
                  "failed in/sub/b.mtm: cannot create the folder out/sub: Not a directory; "
                  "nothing was written",
                  "failed in/sub/c.mtm: cannot create the folder out/sub: Not a directory; "
                  "nothing was written",
              }));
    EXPECT_EQ(summary_of(run), "Converted 1 song (16 KB); 2 failed");
    EXPECT_EQ(slurp(dir / "out/sub"), "a file");
    EXPECT_EQ(slurp(dir / "out/a.s3m"), retrak_output_for("in/a.mtm"));
    const auto records = records_by_input(slurp(dir / "r.jsonl"));
    for (const char* song : {"in/sub/b.mtm", "in/sub/c.mtm"}) {
        EXPECT_EQ(json_field(records.at(song), "outcome"), "failed") << song;
    }
    EXPECT_TRUE(temporary_files_below(dir).empty());
}

// Started with standard input closed, descriptor 0 goes to whatever file the batch opens first:
// the songs, their outputs and the report are as ever.
TEST_F(BatchUser, StandardInputClosedChangesNothing) {
    put("s/a.mtm", demo_named("a"));
    put("s/b.mtm", demo_named("b"));
    const BatchRun run = run_batch({"--report", "r.jsonl", "s"}, [] { close(0); });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(summary_of(run), "Converted 2 songs (32 KB)");
    for (const char* song : {"s/a", "s/b"}) {
        EXPECT_EQ(slurp(dir / (std::string(song) + ".s3m")),
                  retrak_output_for(std::string(song) + ".mtm"))
            << song;
    }
    EXPECT_EQ(lines_of(slurp(dir / "r.jsonl")).size(), 2u);
    EXPECT_TRUE(temporary_files_below(dir).empty());
}

TEST_F(BatchUser, AnOutputFolderThatIsAFileIsAMistakeOnTheCommandLine) {
    put("a.mtm", make_demo_song());
    put_text("out", "a file");
    const BatchRun run = run_batch({"-o", "out", "a.mtm"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errors,
              "retrak-batch: -o out is a file, not a folder\n"
              "Try 'retrak-batch --help' for more information.\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.mtm", "out"}));
}

// The default number of songs at a time is the cores the process may use, as nproc says.
TEST_F(BatchUser, DefaultJobsFollowTheCpuAffinity) {
    const auto one_core = [] {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &only);
        sched_setaffinity(0, sizeof only, &only);
    };
    const BatchRun help = run_batch({"--help"}, one_core);
    EXPECT_TRUE(contains(help.out, "(default: 1, the cores it may use)")) << help.out;
}

// With -v, or with the report on standard output, each song's line is printed once, problems
// on standard error, and the report's lines are nothing but records.
TEST_F(BatchUser, EachSongIsToldOnceAndTheReportMayGoToStandardOutput) {
    put("m/love.mtm", demo_named("love"));
    put("m/love.v2.mtm", demo_named("love 2"));
    put("m/fine.mtm", demo_named("fine"));
    const BatchRun run = run_batch({"-v", "--report", "-", "m"});
    EXPECT_EQ(run.status, 1);
    const std::string all = run.out + run.errors;
    EXPECT_EQ(count_of(all, "conflict m/love.mtm:"), 1u) << all;
    EXPECT_EQ(count_of(all, "conflict m/love.v2.mtm:"), 1u) << all;
    EXPECT_EQ(count_of(run.errors, "converted m/fine.mtm -> m/fine.s3m"), 1u) << run.errors;
    const std::vector<std::string> records = lines_of(run.out);
    ASSERT_EQ(records.size(), 3u) << run.out;
    for (const std::string& record : records) {
        EXPECT_TRUE(record.starts_with("{\"input\":\"m/") && record.ends_with("}")) << record;
    }
}

}  // namespace
