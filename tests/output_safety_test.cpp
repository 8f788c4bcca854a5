// What a run leaves under the output name: a whole new song, or exactly what was there before.
// Refusals, failed writes, failed allocations, interrupts and two runs racing for one name
// never leave half a song or a temporary file behind.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>

#include "cli_runner.h"
#include "song_set.h"

namespace {

const std::string EARLIER = "the earlier conversion, which must survive";

class OutputSafety : public Cli {
  protected:
    // Names in the folder that only a conversion in progress would have left.
    std::vector<std::string> temporary_files() const {
        std::vector<std::string> found;
        for (const std::string& name : entries()) {
            if (name.find(".retrak-partial-") != std::string::npos) {
                found.push_back(name);
            }
        }
        return found;
    }

    void put_earlier_output(const std::string& name) const {
        std::ofstream(dir / name, std::ios::binary) << EARLIER;
    }

    // The bytes retrak writes for song, converted once in a folder of its own.
    std::string conversion_of(const MtmSong& song) const {
        return retrak_conversion(dir, mtm_bytes(song));
    }
};

// A song of its own bytes and length, megabytes long, so that two of them written at once
// overlap.
MtmSong sizeable_song(uint8_t fill) {
    MtmSong song = make_demo_song();
    song.samples.push_back(
        {.name = "big", .data = std::vector<uint8_t>((fill % 8 + 2) << 20, fill)});
    return song;
}

TEST_F(OutputSafety, InputOfNoKnownFormatCreatesAndChangesNothing) {
    const std::vector<uint8_t> gzip = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0};
    for (const bool earlier_present : {false, true}) {
        SCOPED_TRACE(earlier_present ? "earlier output present" : "no earlier output");
        write_bytes_to(dir / "fall1.mtm.gz", gzip);
        if (earlier_present) {
            put_earlier_output("fall1.s3m");
        }
        const std::vector<std::string> before = entries();
        const CliRun result = run({"fall1.mtm.gz"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(after_banner(result), "fall1.mtm.gz is not of a known format\n");
        EXPECT_EQ(entries(), before);
        if (earlier_present) {
            EXPECT_EQ(slurp(dir / "fall1.s3m"), EARLIER);
        }
        fs::remove(dir / "fall1.s3m");
    }
    // Detection comes before the output is opened, so an output that could not be created is
    // not what is reported.
    fs::create_directory(dir / "fall1.s3m");
    EXPECT_EQ(after_banner(run({"fall1.mtm.gz"})), "fall1.mtm.gz is not of a known format\n");
}

TEST_F(OutputSafety, FailedConversionsKeepTheEarlierOutput) {
#if !defined(__SANITIZE_ADDRESS__)
    MtmSong many_tracks;  // its track store is what a low memory limit refuses
    many_tracks.track_count = 65535;
#endif

    const auto file_size_limit = [] {
        std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    struct Case {
        const char* what;
        MtmSong song;
        std::function<void()> before_exec;
        const char* last_line;
    };
    const Case cases[] = {
        {"sample data past 256 MiB", sample_data_past_256_mib_song(), {}, "past the first 256 MiB"},
        {"pattern past 1 MiB", patterns_past_one_mib_song(), {}, "past the first 1 MiB"},
        {"a write that fails", sizeable_song(7), file_size_limit,
         "Error writing song.s3m: File too large; nothing was written"},
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs far more than the limit
        {"memory that runs out", many_tracks,
         [] {
             const rlimit limit{12 << 20, 12 << 20};  // the store alone is 16 MiB
             setrlimit(RLIMIT_AS, &limit);
         },
         "Error allocating"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_song("song.mtm", c.song);
        put_earlier_output("song.s3m");
        const CliRun result = run({"song.mtm"}, c.before_exec);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.console.find(c.last_line), std::string::npos) << result.console;
        EXPECT_EQ(result.console.find("Wrote"), std::string::npos);
        EXPECT_EQ(slurp(dir / "song.s3m"), EARLIER);
        EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    }
}

// A write the file size limit cuts short among the zeros of the song's missing last bytes: the
// rest is tried again and fails, so the conversion fails rather than leave a file cut short.
TEST_F(OutputSafety, AWriteCutShortAtTheEndIsAFailure) {
    MtmSong song;
    song.samples = {
        {.name = "cut", .data = std::vector<uint8_t>(1000, 5), .declared_length = 200000}};
    const std::string whole = conversion_of(song);
    put_song("song.mtm", song);
    put_earlier_output("song.s3m");
    const rlim_t limit = whole.size() - 1000;
    const CliRun result = run({"song.mtm"}, [limit] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit file_size{limit, limit};
        setrlimit(RLIMIT_FSIZE, &file_size);
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(
        result.console.ends_with("Error writing song.s3m: File too large; nothing was written\n"))
        << result.console;
    EXPECT_EQ(slurp(dir / "song.s3m"), EARLIER);
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

TEST_F(OutputSafety, InterruptedConversionsKeepTheEarlierOutput) {
    put_song("long.mtm", slow_to_write_song());
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        put_earlier_output("long.s3m");
        const fs::path console = console_file_beside(dir);
        Running child(start_retrak(dir, {"long.mtm"}, console));
        // Interrupted once it is writing: its temporary file exists and has grown. A minute is
        // only the bound for a program that never gets there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> partial = temporary_files();
            if (!partial.empty() && fs::file_size(dir / partial.front()) > (1 << 20)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(temporary_files().empty()) << "the conversion never began writing";
        kill(child.pid(), signal_number);
        // Ended by the signal itself, as a shell loop around it must see; the lines printed so
        // far are kept, though they went to a file.
        EXPECT_EQ(child.wait(), 128 + signal_number);
        EXPECT_NE(slurp(console).find("Reading from 'long.mtm', writing to 'long.s3m'\n"),
                  std::string::npos)
            << slurp(console);
        fs::remove(console);
        EXPECT_EQ(slurp(dir / "long.s3m"), EARLIER);
        EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    }
}

// love.mtm and love.v2.mtm both become love.s3m; run side by side, the name ends up holding
// one whole conversion, never a mix.
TEST_F(OutputSafety, RunsRacingForOneNameLeaveOneWholeSong) {
    const MtmSong first = sizeable_song(0x11);
    const MtmSong second = sizeable_song(0x22);
    const std::string first_s3m = conversion_of(first);
    const std::string second_s3m = conversion_of(second);
    ASSERT_NE(first_s3m, second_s3m);
    put_song("love.mtm", first);
    put_song("love.v2.mtm", second);
    const fs::path console_a = console_file_beside(dir, ".a");
    const fs::path console_b = console_file_beside(dir, ".b");
    for (int round = 0; round < 20; ++round) {
        const pid_t a = start_retrak(dir, {"love.mtm"}, console_a);
        const pid_t b = start_retrak(dir, {"love.v2.mtm"}, console_b);
        EXPECT_EQ(wait_for_status(a), 0);
        EXPECT_EQ(wait_for_status(b), 0);
        const std::string result = slurp(dir / "love.s3m");
        ASSERT_TRUE(result == first_s3m || result == second_s3m) << "round " << round;
    }
    fs::remove(console_a);
    fs::remove(console_b);
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

// Where the name is not a plain file of its own, it is written where it is, as before.
TEST_F(OutputSafety, DevicesPipesAndSharedFilesAreWrittenInPlace) {
    put_song("song.mtm");
    const std::string song_s3m = conversion_of(make_demo_song());

    // A file with a second hard link: both names see the new song.
    put_earlier_output("song.s3m");
    fs::create_hard_link(dir / "song.s3m", dir / "other-name.s3m");
    ASSERT_EQ(run({"song.mtm"}).status, 0);
    EXPECT_EQ(slurp(dir / "other-name.s3m"), song_s3m);
    fs::remove(dir / "song.s3m");
    fs::remove(dir / "other-name.s3m");

    // A pipe: a reader takes the whole song from it.
    ASSERT_EQ(mkfifo((dir / "song.s3m").c_str(), 0644), 0);
    std::string piped;
    std::thread reader([&] { piped = slurp(dir / "song.s3m"); });
    const CliRun through_pipe = run({"song.mtm"});
    reader.join();
    EXPECT_EQ(through_pipe.status, 0);
    EXPECT_EQ(piped, song_s3m);
    EXPECT_TRUE(fs::is_fifo(dir / "song.s3m"));
    fs::remove(dir / "song.s3m");

    if (!running_as_root()) {
        std::printf("[ SKIPPED  ] device nodes: making them needs root\n");
        return;
    }
    // Device nodes of the test's own: a wrong replacement renames over these, never over the
    // machine's /dev/null or /dev/full.
    ASSERT_EQ(make_null_device(dir / "song.s3m"), 0);
    const CliRun into_null = run({"song.mtm"});
    EXPECT_EQ(into_null.status, 0);
    EXPECT_TRUE(fs::is_character_file(dir / "song.s3m"));
    fs::remove(dir / "song.s3m");

    ASSERT_EQ(make_full_device(dir / "song.s3m"), 0);
    const CliRun into_full = run({"song.mtm"});
    EXPECT_EQ(into_full.status, 1);
    // Written in place, so the device holds what went before the failure.
    EXPECT_TRUE(after_banner(into_full).ends_with(
        "Error writing song.s3m: " + std::generic_category().message(ENOSPC) +
        "; song.s3m is incomplete\n"))
        << into_full.console;
    EXPECT_TRUE(fs::is_character_file(dir / "song.s3m"));
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

// A folder that takes no new file, holding an output that can still be written: written in
// place. As root only an immutable folder refuses new files.
TEST_F(OutputSafety, ReadOnlyFolderWithWritableOutputIsWrittenInPlace) {
    fs::create_directory(dir / "locked");
    put_song("locked/song.mtm");
    put_earlier_output("locked/song.s3m");
    const std::string song_s3m = conversion_of(make_demo_song());
    const std::string locked = (dir / "locked").string();
    bool immutable = false;
    if (running_as_root()) {
        immutable = std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) == 0;
        if (!immutable) {
            GTEST_SKIP() << "this file system cannot make a folder refuse new files for root";
        }
    } else {
        fs::permissions(dir / "locked", fs::perms(0555));
    }
    const CliRun result = run({"locked/song.mtm"});
    if (immutable) {
        std::system(("chattr -i '" + locked + "'").c_str());
    } else {
        fs::permissions(dir / "locked", fs::perms::owner_all);
    }
    EXPECT_EQ(result.status, 0) << result.console;
    EXPECT_EQ(slurp(dir / "locked/song.s3m"), song_s3m);
}

TEST_F(OutputSafety, SymbolicLinksStayLinksToTheReplacedFile) {
    put_song("song.mtm");
    const std::string song_s3m = conversion_of(make_demo_song());
    fs::create_directory(dir / "real");
    put_earlier_output("real/target.s3m");
    fs::create_symlink("real/target.s3m", dir / "song.s3m");
    ASSERT_EQ(run({"song.mtm"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "song.s3m"));
    EXPECT_EQ(slurp(dir / "real/target.s3m"), song_s3m);

    // A link to a file that does not exist yet makes that file.
    fs::remove(dir / "song.s3m");
    fs::create_symlink("real/new.s3m", dir / "song.s3m");
    ASSERT_EQ(run({"song.mtm"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "song.s3m"));
    EXPECT_EQ(slurp(dir / "real/new.s3m"), song_s3m);
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

TEST_F(OutputSafety, PermissionsOfAReplacedFileAreKept) {
    put_song("song.mtm");
    put_earlier_output("song.s3m");
    fs::permissions(dir / "song.s3m", fs::perms(0640));
    ASSERT_EQ(run({"song.mtm"}).status, 0);
    EXPECT_EQ(fs::status(dir / "song.s3m").permissions() & fs::perms::all, fs::perms(0640));

    // A new file gets what creating it directly would: 0666 less the umask.
    fs::remove(dir / "song.s3m");
    ASSERT_EQ(run({"song.mtm"}, [] { umask(027); }).status, 0);
    EXPECT_EQ(fs::status(dir / "song.s3m").permissions() & fs::perms::all, fs::perms(0640));
    fs::remove(dir / "song.s3m");
    ASSERT_EQ(run({"song.mtm"}, [] { umask(0); }).status, 0);
    EXPECT_EQ(fs::status(dir / "song.s3m").permissions() & fs::perms::all, fs::perms(0666));
}

}  // namespace
