// The progress line as a user sees it, on pseudo-terminals of a given width: it fits, its
// figures are the run's, song lines never glue onto it, and an interrupt takes it away. In a
// pipe, the lines of standard output and standard error come out in the order they happen.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <regex>

#include "batch_runner.h"
#include "interrupt.h"
#include "messages.h"
#include "terminal.h"

namespace {

// Reads what the terminal shows for that long.
void read_for(int terminal, std::string& screen, std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 50) > 0) {
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            screen.append(buffer, static_cast<size_t>(got));
        }
    }
}

// The pieces of the screen between carriage returns and line ends.
std::vector<std::string> pieces_of(const std::string& screen) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : screen) {
        if (c == '\r' || c == '\n') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(piece);
    return pieces;
}

bool is_progress(const std::string& piece) {
    return std::regex_search(piece, std::regex("^[0-9]+/[0-9]+ songs?, "));
}

class BatchTerminal : public BatchCli {
  protected:
    // Songs for a run that stays on its last song until the test lets it go: the first song's
    // output is a pipe, which the batch opens and waits on while the other thread converts
    // the rest, some of which fail.
    void put_held_run() {
        put("s/a.mtm", make_demo_song());
        ASSERT_EQ(mkfifo((dir / "s/a.s3m").c_str(), 0600), 0);
        const std::vector<uint8_t> song = mtm_bytes(make_demo_song());
        for (int i = 0; i < song_count - 3; ++i) {
            put("s/b" + std::to_string(100 + i) + ".mtm", song);
        }
        put_text("s/junk1.mtm", "not a song");
        put_text("s/junk2.mtm", "not a song either");
    }

    // Starts the batch with both output streams on a terminal of that width; returns the
    // terminal's side of the test, once the batch has drawn its line with every song but the
    // held one done.
    int start_on_terminal(unsigned short columns, const std::vector<std::string>& args,
                          pid_t& child, std::string& screen) const {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        int terminal = -1;
        int child_side = -1;
        if (openpty(&terminal, &child_side, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return -1;
        }
        child = start_program(RETRAK_BATCH_BINARY, dir, args,
                              console_file_beside(dir, ".unused.out"), {}, [&] {
                                  dup2(child_side, 1);
                                  dup2(child_side, 2);
                              });
        close(child_side);
        // Built piece by piece: GCC 12 warns wrongly (restrict) on "\r" + a temporary string.
        std::string progress = "\r";
        progress += std::to_string(song_count - 1);
        progress += "/";
        progress += std::to_string(song_count);
        progress += " songs";
        read_screen(terminal, screen, progress);
        return terminal;
    }

    // Lets the held song go: its output pipe is read to its end.
    std::string release() const { return slurp(dir / "s/a.s3m"); }

    void finish(int terminal, pid_t child, std::string& screen, int status) const {
        read_screen(terminal, screen, "");
        close(terminal);
        EXPECT_EQ(wait_for_status(child), status);
        fs::remove(console_file_beside(dir, ".unused.out"));
    }

    const int song_count = 60;
};

// At 40 columns every progress line is cut to 39 characters; at 120 it is whole, with the
// rate, the time left and the failed count. Song lines start at the left edge, on lines of
// their own.
TEST_F(BatchTerminal, TheProgressLineFitsTheWidthAndSongLinesNeverGlueOntoIt) {
    put_held_run();
    for (const unsigned short columns : {40, 120}) {
        SCOPED_TRACE(columns);
        pid_t child = -1;
        std::string screen;
        const int terminal = start_on_terminal(columns, {"-f", "-v", "-j2", "s"}, child, screen);
        ASSERT_GE(terminal, 0);
        read_for(terminal, screen, std::chrono::milliseconds(700));  // a few redraws more
        EXPECT_TRUE(release() == retrak_output_for("s/a.mtm"));
        finish(terminal, child, screen, 1);

        size_t progress_lines = 0;
        bool whole_line_seen = false;
        for (const std::string& piece : pieces_of(screen)) {
            if (!is_progress(piece)) {
                continue;
            }
            ++progress_lines;
            EXPECT_LE(piece.size(), columns - 1u) << piece;
            whole_line_seen =
                whole_line_seen || std::regex_match(piece, std::regex("[0-9]+/60 songs, [0-9.]+ "
                                                                      "KB/[0-9.]+ KB, [0-9.]+ "
                                                                      "[KM]B/s, 0:0[0-9] left, "
                                                                      "2 failed"));
        }
        EXPECT_GT(progress_lines, 0u);
        EXPECT_EQ(whole_line_seen, columns == 120) << screen;
        // A song line follows a carriage return (the progress line blanked) or a line end.
        for (size_t at = screen.find("converted "); at != std::string::npos;
             at = screen.find("converted ", at + 1)) {
            EXPECT_TRUE(at == 0 || screen[at - 1] == '\r' || screen[at - 1] == '\n')
                << "glued: " << screen.substr(at > 60 ? at - 60 : 0, 120);
        }
        fs::remove(dir / "s/a.s3m");
        ASSERT_EQ(mkfifo((dir / "s/a.s3m").c_str(), 0600), 0);
    }
}

// An interrupt takes the progress line off the screen before its own line.
TEST_F(BatchTerminal, AnInterruptBlanksTheProgressLine) {
    put_held_run();
    pid_t child = -1;
    std::string screen;
    const int terminal = start_on_terminal(80, {"-f", "-j2", "s"}, child, screen);
    ASSERT_GE(terminal, 0);
    kill(child, SIGINT);
    finish(terminal, child, screen, 128 + SIGINT);
    EXPECT_TRUE(std::regex_search(screen, std::regex("\r +\rretrak-batch: interrupted after 59 of "
                                                     "60 songs; 1 stopped part-way")))
        << screen;
    EXPECT_EQ(temporary_files_below(dir), std::vector<std::string>{});
}

// Standard output and standard error into one pipe: each line comes out when it happens, so the
// song lines printed as the songs are done come before the problems and the summary at the end.
TEST_F(BatchTerminal, InAPipeTheLinesKeepTheirOrder) {
    put("s/a.mtm", make_demo_song());
    put_text("s/b.mtm", "not a song");
    put("s/c.mtm", make_demo_song());
    put_text("s/c.s3m", "earlier");
    const BatchRun run = run_batch({"-v", "-j1", "s"}, [] { dup2(1, 2); });
    EXPECT_EQ(run.status, 1);
    const std::string& both = run.out;
    const size_t skipped = both.find("skipped s/c.mtm");
    const size_t converted = both.find("converted s/a.mtm");
    const size_t failed = both.find("failed s/b.mtm");
    const size_t summary = both.find("Converted 1 song");
    ASSERT_NE(skipped, std::string::npos) << both;
    ASSERT_NE(converted, std::string::npos) << both;
    ASSERT_NE(failed, std::string::npos) << both;
    ASSERT_NE(summary, std::string::npos) << both;
    EXPECT_LT(skipped, converted) << both;
    EXPECT_LT(converted, failed) << both;
    EXPECT_LT(failed, summary) << both;
}

// The figures, from the progress counts: songs and bytes done of all, the rate, the time left
// on each side of a minute and an hour, and the failed count only when there is one.
TEST(BatchProgress, FiguresAreTheRunsOwn) {
    struct Case {
        uint64_t done_bytes;
        double seconds;
        uint64_t failed;
        const char* expected;
    };
    // 1,000,000 bytes in all; a rate of done_bytes / seconds.
    const Case cases[] = {
        {500'000, 59.0, 0, "3/7 songs, 500 KB/1.0 MB, 8.5 KB/s, 0:59 left"},
        {1'000, 3.6026, 1, "3/7 songs, 1.0 KB/1.0 MB, 277 bytes/s, 59:59 left, 1 failed"},
        {1'000, 3.6036, 0, "3/7 songs, 1.0 KB/1.0 MB, 277 bytes/s, 1:00:00 left"},
        {250'000, 1.0, 12, "3/7 songs, 250 KB/1.0 MB, 250 KB/s, 0:03 left, 12 failed"},
        {1'000'000, 2.0, 0, "3/7 songs, 1.0 MB/1.0 MB, 500 KB/s, 0:00 left"},
    };
    for (const Case& c : cases) {
        Progress progress;
        progress.songs_done = 3;
        progress.songs_total = 7;
        progress.bytes_done = c.done_bytes;
        progress.bytes_total = 1'000'000;
        progress.failed = c.failed;
        EXPECT_EQ(progress_line(progress, c.seconds, 200), c.expected);
    }
}

// The interrupt's line, made without allocating (it is made in the signal handler): how far
// the run got, and cut to its buffer with the line end kept.
TEST(BatchInterruptLine, SaysHowFarTheRunGot) {
    struct Case {
        bool converting;
        uint64_t total, started, done;
        const char* expected;
    };
    const Case cases[] = {
        {false, 0, 0, 0, "retrak-batch: interrupted before any song was converted\n"},
        {true, 1, 1, 0,
         "retrak-batch: interrupted after 0 of 1 song; 1 stopped part-way and 0 not started, "
         "their outputs left as they were\n"},
        {true, 1200, 40, 37,
         "retrak-batch: interrupted after 37 of 1200 songs; 3 stopped part-way and 1160 not "
         "started, their outputs left as they were\n"},
        {true, 10, 4, 4,
         "retrak-batch: interrupted after 4 of 10 songs; the other 6 not started, their "
         "outputs left as they were\n"},
    };
    for (const Case& c : cases) {
        char line[256];
        const size_t length =
            interrupt_line(line, sizeof line, c.converting, c.total, c.started, c.done);
        EXPECT_EQ(std::string(line, length), c.expected);
        EXPECT_EQ(line[length], 0);
    }
    char cut[16];
    EXPECT_EQ(interrupt_line(cut, sizeof cut, false, 0, 0, 0), 15u);
    EXPECT_EQ(std::string(cut), "retrak-batch: \n");
}

// What the interrupt writes before its line: as many blanks as the line last shown has
// characters, between carriage returns, cut to the buffer; nothing while no line is shown.
TEST(BatchInterruptLine, BlanksTheProgressLineShown) {
    char text[64];
    set_progress_length(0);
    EXPECT_EQ(progress_blanking(text, sizeof text), 0u);
    set_progress_length(5);
    EXPECT_EQ(std::string(text, progress_blanking(text, sizeof text)), "\r     \r");
    set_progress_length(100);
    EXPECT_EQ(std::string(text, progress_blanking(text, sizeof text)),
              "\r" + std::string(62, ' ') + "\r");
    EXPECT_EQ(progress_blanking(text, 1), 0u);
    set_progress_length(0);
}

}  // namespace
