// What retrak shows on a terminal and on a pipe, and an output failure that only the final
// flush meets.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "cli_runner.h"
#include "convert_helpers.h"

namespace {

const std::string CLEAR = "\x1b[0m\x1b[2J\x1b[H";
const std::string BANNER_START = " Re-Trak v1 - A Lumtra release coded by Quibb.  ";

// Everything a run without arguments shows, read from the other end of a pseudo-terminal.
std::string console_on_terminal() {
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        execl(RETRAK_BINARY, RETRAK_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string shown = read_until_end(terminal);
    close(terminal);
    EXPECT_EQ(wait_for_status(child), 1);
    return shown;
}

std::string console_on_pipe() {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 1);
        close(ends[0]);
        execl(RETRAK_BINARY, RETRAK_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    const std::string shown = read_until_end(ends[0]);
    close(ends[0]);
    EXPECT_EQ(wait_for_status(child), 1);
    return shown;
}

TEST(Console, TerminalIsClearedBeforeTheBannerAndPipesGetPlainText) {
    const std::string terminal = console_on_terminal();
    EXPECT_TRUE(terminal.starts_with(CLEAR + BANNER_START)) << testing::PrintToString(terminal);
    EXPECT_EQ(terminal.find('\x1b', CLEAR.size()), std::string::npos);

    const std::string piped = console_on_pipe();
    EXPECT_TRUE(piped.starts_with(BANNER_START)) << testing::PrintToString(piped);
    EXPECT_EQ(piped.find('\x1b'), std::string::npos);
}

// A song small enough to stay in the output's buffer reaches the disk only at the final flush;
// a failure there is still the write error, and the earlier output survives it.
TEST_F(Cli, OutputFailingOnlyAtTheFinalFlushIsReported) {
    MtmSong small;  // 30 empty patterns: 2560 bytes, less than one buffer
    small.name = "small";
    small.patterns.assign(30, SongPattern{});
    put_song("small.mtm", small);
    write_bytes_to(dir / "small.s3m", {1, 2, 3});
    const CliRun result = run({"small.mtm"}, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        // Room for the console's lines, which go to a file too, but not for the song.
        const rlimit size_limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &size_limit);
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(after_banner(result).ends_with(
        "Error writing small.s3m: " + std::generic_category().message(EFBIG) +
        "; nothing was written\n"))
        << result.console;
    EXPECT_EQ(slurp(dir / "small.s3m"), std::string("\1\2\3"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"small.mtm", "small.s3m"}));
}

}  // namespace
