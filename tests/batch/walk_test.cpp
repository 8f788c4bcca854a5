// The walk over the PATHs as a user meets it: folders it may not read, PATHs that are not
// there, an output folder that already exists, entries named like songs that are no files,
// the order of the songs found, and how many songs it converts at once by default.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "batch_runner.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using BatchWalk = BatchCli;

// Permissions do not stop root, so as root the batch runs as nobody, in a tree opened to it.
TEST_F(BatchWalk, AnUnreadableFolderIsAProblemTheOthersStillConvert) {
    put("music/a.mtm", make_demo_song());
    put("music/locked/b.mtm", make_demo_song());
    const bool as_root = geteuid() == 0;
    if (as_root) {
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
        }
        fs::permissions(dir, fs::perms::all, fs::perm_options::add);
        fs::permissions(dir.parent_path(), fs::perms::others_exec, fs::perm_options::add);
    }
    fs::permissions(dir / "music/locked", fs::perms::none);
    const BatchRun run = run_batch({"music"}, [as_root] {
        if (as_root && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(126);
        }
    });
    fs::permissions(dir / "music/locked", fs::perms::owner_all);
    ASSERT_NE(run.status, 126) << "cannot run as nobody";
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        contains(run.errors, "failed music/locked: cannot read the folder: Permission denied\n"))
        << run.errors;
    EXPECT_TRUE(fs::exists(dir / "music/a.s3m"));
    EXPECT_FALSE(fs::exists(dir / "music/locked/b.s3m"));
}

// A PATH that is not there fails the run in a dry run too; -o may name a folder that already
// exists, empty.
TEST_F(BatchWalk, AMissingPathFailsADryRunAndAnExistingEmptyOutputFolderIsUsed) {
    put("in/a.mtm", make_demo_song());
    const BatchRun dry = run_batch({"-n", "in", "missing"});
    EXPECT_EQ(dry.status, 1);
    EXPECT_TRUE(contains(dry.errors, "missing")) << dry.errors;
    EXPECT_FALSE(fs::exists(dir / "in/a.s3m"));

    fs::create_directory(dir / "out");
    const BatchRun run = run_batch({"-o", "out", "in"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(slurp(dir / "out/a.s3m") == retrak_output_for("in/a.mtm"));
}

// Entries named like songs that are no regular files are skipped, each with what it is, rather
// than passed over in silence (and never opened: a pipe would wait for ever).
TEST_F(BatchWalk, EntriesNamedLikeSongsThatAreNoFilesAreSkippedWithTheReason) {
    put("s/a.mtm", make_demo_song());
    ASSERT_EQ(mkfifo((dir / "s/pipe.mtm").c_str(), 0600), 0);
    const bool device = mknod((dir / "s/null.mtm").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const BatchRun run = run_batch({"-v", "--report", "r.jsonl", "s"}, [] { alarm(60); });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(contains(run.out, "skipped s/pipe.mtm: it is a named pipe, not a regular file\n"))
        << run.out;
    std::string summary = "Converted 1 song \\(16 KB\\) in [0-9.]+ s";
    if (device) {
        EXPECT_TRUE(contains(run.out, "skipped s/null.mtm: it is a device, not a regular file\n"))
            << run.out;
        summary += "; 2 skipped";
    } else {
        std::printf("[ NOTE     ] no device node here (not root?): only the pipe is checked\n");
        summary += "; 1 skipped";
    }
    EXPECT_TRUE(std::regex_search(run.errors, std::regex(summary + "\n"))) << run.errors;
    bool recorded = false;
    for (const std::string& record : lines_of(slurp(dir / "r.jsonl"))) {
        if (json_field(record, "input") == "s/pipe.mtm") {
            recorded = json_field(record, "outcome") == "skipped" &&
                       json_field(record, "reason") == "it is a named pipe, not a regular file";
        }
    }
    EXPECT_TRUE(recorded) << slurp(dir / "r.jsonl");
    EXPECT_FALSE(fs::exists(dir / "s/pipe.s3m"));
}

// Named on the command line, a pipe or a device fails as retrak fails it, and is never opened
// (a pipe would wait for a writer for ever); a link named like a song whose target is gone is
// skipped with the reason, not passed over.
TEST_F(BatchWalk, PipesAndDevicesAsPathsFailAndLinksToNothingAreSkipped) {
    put("s/a.mtm", make_demo_song());
    fs::create_symlink("gone.mtm", dir / "s/lost.mtm");
    ASSERT_EQ(mkfifo((dir / "pipe.mtm").c_str(), 0600), 0);
    std::vector<std::string> args = {"-v", "--report", "r.jsonl", "pipe.mtm", "s"};
    const bool device = make_null_device(dir / "null.mtm") == 0;
    if (device) {
        args.push_back("null.mtm");
    } else {
        std::printf("[ NOTE     ] no device node here (not root?): only the pipe is checked\n");
    }
    const BatchRun run = run_batch(args, [] { alarm(60); });
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_TRUE(contains(run.errors, "failed pipe.mtm: cannot open it: it is not a file\n"))
        << run.errors;
    EXPECT_EQ(contains(run.errors, "failed null.mtm: cannot open it: it is not a file\n"), device)
        << run.errors;
    EXPECT_TRUE(contains(run.out,
                         "skipped s/lost.mtm: it is a link to gone.mtm, which does not "
                         "exist\n"))
        << run.out;
    EXPECT_TRUE(std::regex_search(
        run.errors, std::regex("Converted 1 song \\(16 KB\\) in [0-9.]+ s; 1 skipped, " +
                               std::string(device ? "2" : "1") + " failed\n")))
        << run.errors;
    std::map<std::string, std::string> outcomes;
    for (const std::string& record : lines_of(slurp(dir / "r.jsonl"))) {
        outcomes[json_field(record, "input")] =
            json_field(record, "outcome") + ": " + json_field(record, "reason");
    }
    EXPECT_EQ(outcomes["pipe.mtm"], "failed: cannot open it: it is not a file");
    EXPECT_EQ(outcomes["s/lost.mtm"], "skipped: it is a link to gone.mtm, which does not exist");
    EXPECT_FALSE(fs::exists(dir / "pipe.s3m"));
    EXPECT_FALSE(fs::exists(dir / "s/lost.s3m"));
}

// Folders are read several at once, yet the report lists the songs as one walk in name order
// meets them: a folder's songs where its name falls among its neighbours ("a" before "a.mtm"),
// a song that fails in its place, and forty folders read by eight threads in turn.
TEST_F(BatchWalk, TheReportKeepsTheWalksOrderThoughFoldersAreReadAtOnce) {
    const MtmSong song = make_demo_song();
    std::vector<std::string> expected = {"m/a/b.mtm", "m/a.mtm",     "m/b.mtm", "m/c/d/e.mtm",
                                         "m/c/d.mtm", "m/c/z/x.mtm", "m/e.mtm"};
    for (const std::string& name : expected) {
        put(name, song);
    }
    put_text("m/c/z/x.mtm", "not a song");
    fs::create_directories(dir / "m/d");
    for (int folder = 0; folder < 40; ++folder) {
        for (const char* name : {"s1.mtm", "s2.mtm"}) {
            const std::string path = "m/f" + std::to_string(10 + folder) + "/" + name;
            put(path, song);
            expected.push_back(path);
        }
    }
    put("m/g.mtm", song);
    expected.push_back("m/g.mtm");

    const BatchRun run = run_batch({"-j", "8", "--report", "r.jsonl", "m"});
    EXPECT_EQ(run.status, 1) << run.errors;  // the file that is not a song
    std::vector<std::string> inputs;
    for (const std::string& record : lines_of(slurp(dir / "r.jsonl"))) {
        inputs.push_back(json_field(record, "input"));
    }
    EXPECT_EQ(inputs, expected);
}

// Without -j the batch converts as many songs at once as it has CPUs to run on, never one at a
// time where it has several: here two songs whose outputs are pipes, each written for longer
// than the pipe holds, must both be under way before the test reads either.
TEST_F(BatchWalk, ByDefaultSeveralSongsAreConvertedAtOnce) {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
    if (CPU_COUNT(&usable) < 2) {
        GTEST_SKIP() << "one CPU: one song at a time is right";
    }
    MtmSong song = make_demo_song();
    song.samples.push_back({.name = "long", .data = std::vector<uint8_t>(400000, 0x33)});
    for (const char* name : {"s/a", "s/b"}) {
        put(std::string(name) + ".mtm", song);
        ASSERT_EQ(mkfifo((dir / (std::string(name) + ".s3m")).c_str(), 0600), 0);
    }
    // Two CPUs: whatever the default counts, it is at least two.
    int ends[2] = {-1, -1};
    for (int k = 0; k < 2; ++k) {
        ends[k] = open((dir / (k == 0 ? "s/a.s3m" : "s/b.s3m")).c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(ends[k], 0);
    }
    const pid_t child =
        start_program(RETRAK_BATCH_BINARY, dir, {"-f", "s"}, console_file_beside(dir, ".jobs.out"),
                      console_file_beside(dir, ".jobs.errors"), [&] {
                          cpu_set_t two;
                          CPU_ZERO(&two);
                          int added = 0;
                          for (int cpu = 0; cpu < CPU_SETSIZE && added < 2; ++cpu) {
                              if (CPU_ISSET(cpu, &usable)) {
                                  CPU_SET(cpu, &two);
                                  ++added;
                              }
                          }
                          sched_setaffinity(0, sizeof two, &two);
                      });
    bool both = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!both && std::chrono::steady_clock::now() < deadline) {
        pollfd ready[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
        poll(ready, 2, 100);
        both = (ready[0].revents & POLLIN) != 0 && (ready[1].revents & POLLIN) != 0;
    }
    EXPECT_TRUE(both) << "only one song was being written at a time";
    // Both read to their ends, so the run can finish.
    std::vector<std::string> read_back(2);
    for (bool open_ends = true; open_ends;) {
        open_ends = false;
        for (int k = 0; k < 2; ++k) {
            if (ends[k] < 0) {
                continue;
            }
            open_ends = true;
            char buffer[65536];
            const ssize_t got = read(ends[k], buffer, sizeof buffer);
            if (got > 0) {
                read_back[k].append(buffer, static_cast<size_t>(got));
            } else if (got == 0 && !read_back[k].empty()) {
                close(ends[k]);
                ends[k] = -1;
            } else {
                pollfd ready{ends[k], POLLIN, 0};
                poll(&ready, 1, 10);
                if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(20)) {
                    ADD_FAILURE() << "the outputs never ended";
                    close(ends[k]);
                    ends[k] = -1;
                }
            }
        }
    }
    EXPECT_EQ(wait_for_status(child), 0);
    EXPECT_EQ(read_back[0].size(), read_back[1].size());
    EXPECT_GT(read_back[0].size(), 400000u);
    fs::remove(console_file_beside(dir, ".jobs.out"));
    fs::remove(console_file_beside(dir, ".jobs.errors"));
}

}  // namespace
