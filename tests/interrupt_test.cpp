// An interrupt removes every temporary output, whichever thread it lands on and whatever the
// converting threads are doing: met here at the worst moment on purpose (just after the
// temporary file is created) instead of by the luck of a busy machine.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "demo_song.h"
#include "driver/driver.h"
#include "driver/output_file.h"
#include "mtm_builder.h"
#include "retrak.hpp"
#include "song_set.h"
#include "support/temporary_files.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char EARLIER[] = "the earlier conversion";

// Set in the child before the conversion starts; read by the hooks, which run in it.
char folder_of_child[4096];
pthread_t main_thread_of_child;

enum ChildFailure : int { NO_TEMPORARY_FILE_AT_HOOK = 3, HOOK_RETURNED = 4, CONVERSION_ENDED = 5 };

bool folder_holds_temporary_file(const char* folder) {
    DIR* listing = opendir(folder);
    if (listing == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
        found = found || std::string(entry->d_name).find(".retrak-partial-") != std::string::npos;
    }
    closedir(listing);
    return found;
}

void require_temporary_file() {
    if (!folder_holds_temporary_file(folder_of_child)) {
        _exit(NO_TEMPORARY_FILE_AT_HOOK);
    }
}

// The interrupt lands on the converting thread itself, as it always does for retrak.
void interrupt_this_thread() {
    require_temporary_file();
    raise(SIGINT);
    _exit(HOOK_RETURNED);
}

// The interrupt lands on another thread while this one stays held just after creating its file,
// longer than the removal waits for it.
void interrupt_main_thread_and_stay() {
    require_temporary_file();
    pthread_kill(main_thread_of_child, SIGINT);
    for (;;) {
        pause();
    }
}

class InterruptCleanup : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_dir("retrak-interrupt");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(write_mtm_file((dir / "song.mtm").string(), make_demo_song()));
        std::ofstream(dir / "song.s3m", std::ios::binary) << EARLIER;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the conversion in a child, which the interrupt ends; the hook meets it once the
    // temporary output exists. Returns the child's wait status.
    int convert_in_child(void (*hook)(), bool on_worker_thread) const {
        const pid_t child = fork();
        if (child == 0) {
            alarm(30);  // a removal that waits forever ends here, and fails the test
            std::snprintf(folder_of_child, sizeof folder_of_child, "%s", dir.c_str());
            main_thread_of_child = pthread_self();
            retrak::remove_partial_outputs_on_interrupt(nullptr);
            after_creating_temporary_output = hook;
            const auto convert = [&] {
                retrak::convert_file((dir / "song.mtm").string(), (dir / "song.s3m").string(), {});
            };
            if (on_worker_thread) {
                std::thread worker(convert);
                worker.join();
            } else {
                convert();
            }
            _exit(CONVERSION_ENDED);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    }

    std::vector<std::string> entries() const { return entries_of(dir); }

    fs::path dir;
};

TEST_F(InterruptCleanup, RemovesTheFileJustCreatedWhereverTheInterruptLands) {
    struct Case {
        const char* what;
        void (*hook)();
        bool on_worker_thread;
    };
    const Case cases[] = {
        {"on the creating thread", interrupt_this_thread, false},
        {"on the creating thread, not the main one", interrupt_this_thread, true},
        {"on the main thread, the creating one held", interrupt_main_thread_and_stay, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = convert_in_child(c.hook, c.on_worker_thread);
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == NO_TEMPORARY_FILE_AT_HOOK)
            << "the hook came too early";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_EQ(entries(), (std::vector<std::string>{"song.mtm", "song.s3m"}));
        std::ifstream earlier(dir / "song.s3m", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), EARLIER);
        for (const std::string& name : entries()) {
            if (name.find(".retrak-partial-") != std::string::npos) {
                fs::remove(dir / name);  // so the next case's hook finds a file of its own
            }
        }
    }
}

// The list itself: a registered name is removed whether or not its file was ever created, an
// unregistered one is left, and nothing is created once the removal has begun.
// retrak's text into a file waits to leave in one write; an interrupt writes what waits before
// the program ends, so the lines printed so far are in the file, and nothing twice.
TEST_F(InterruptCleanup, RetrakKeepsItsLinesSoFarInAFile) {
    const fs::path shown = dir / "shown.txt";
    const pid_t child = fork();
    if (child == 0) {
        alarm(30);
        std::snprintf(folder_of_child, sizeof folder_of_child, "%s", dir.c_str());
        main_thread_of_child = pthread_self();
        if (chdir(dir.c_str()) != 0) {
            _exit(CONVERSION_ENDED);
        }
        const int file = open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, STDOUT_FILENO);
        close(file);
        after_creating_temporary_output = interrupt_this_thread;
        char program[] = "retrak";
        char song[] = "song.mtm";
        char resample[] = "-r";
        char* argv[] = {program, song, resample, nullptr};
        run_driver(3, argv);
        _exit(CONVERSION_ENDED);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    std::ifstream file(shown, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(file), {});
    EXPECT_TRUE(std::regex_match(text, std::regex(" Re-Trak v1 - A Lumtra release coded by Quibb.  "
                                                  "[0-9]+K free\\.\nResampling large samples "
                                                  "down to 64000\n")))
        << text;
    EXPECT_EQ(entries(), (std::vector<std::string>{"shown.txt", "song.mtm", "song.s3m"}));
}

TEST_F(InterruptCleanup, RemovalTakesEveryRegisteredNameAndClosesTheDoor) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(30);
        const std::string kept = (dir / "kept").string();
        const std::string created = (dir / "created").string();
        const std::string never_created = (dir / "never-created").string();
        std::ofstream(kept) << "x";
        bool ok = begin_temporary_file();
        const int kept_ticket = register_temporary_file(kept);
        ok = ok && register_temporary_file(created) >= 0 &&
             register_temporary_file(never_created) >= 0;
        std::ofstream(created) << "x";
        end_temporary_file();
        unregister_temporary_file(kept_ticket);
        remove_registered_temporary_files();
        ok = ok && !begin_temporary_file();
        _exit(ok ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(entries(), (std::vector<std::string>{"kept", "song.mtm", "song.s3m"}));
}

// A conversion whose output is opened and then fails: every write beyond the limit fails, and
// the fault is ignored so that the write reports it instead of ending the process.
void limit_file_size(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

int open_descriptors() {
    return static_cast<int>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

int created_outputs = 0;
void count_created_output() {
    ++created_outputs;
}

// Places in the interrupt list are given back by every way a conversion ends, so after more
// conversions than there are places, successful and failed once their output was open, an
// interrupt still finds the next one's temporary file.
TEST_F(InterruptCleanup, PlacesAreGivenBackOverLongRuns) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(120);
        std::snprintf(folder_of_child, sizeof folder_of_child, "%s", dir.c_str());
        retrak::remove_partial_outputs_on_interrupt(nullptr);
        const std::string in = (dir / "song.mtm").string();
        const std::string out = (dir / "out.s3m").string();
        after_creating_temporary_output = count_created_output;
        for (int i = 0; i < 300; ++i) {
            if (retrak::convert_file(in, out, {}).status != 0) {
                _exit(10);
            }
        }
        limit_file_size(1000);
        for (int i = 0; i < 300; ++i) {
            if (retrak::convert_file(in, out, {}).status != 1) {
                _exit(11);
            }
        }
        if (created_outputs != 600) {
            _exit(12);  // the failures did not get as far as their output
        }
        limit_file_size(RLIM_INFINITY);
        after_creating_temporary_output = interrupt_this_thread;
        retrak::convert_file(in, out, {});
        _exit(CONVERSION_ENDED);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_FALSE(WIFEXITED(status)) << "the child ended with " << WEXITSTATUS(status);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.s3m", "song.mtm", "song.s3m"}));
}

// Both conversions to one name hold their temporary files at once (each waits in the hook
// until the test has looked): the names differ, are hidden, and say what they are.
std::atomic<int> holding{0};
std::atomic<bool> looked{false};
void hold_until_looked() {
    holding.fetch_add(1);
    for (int wait = 0; wait < 5000 && !looked.load(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(InterruptCleanup, TwoConversionsToOneNameUseDifferentTemporaryNames) {
    std::vector<std::string> seen;
    after_creating_temporary_output = hold_until_looked;
    const auto convert = [&] {
        return retrak::convert_file((dir / "song.mtm").string(), (dir / "one.s3m").string(), {})
            .status;
    };
    {
        std::thread first([&] { EXPECT_EQ(convert(), 0); });
        std::thread second([&] { EXPECT_EQ(convert(), 0); });
        for (int wait = 0; wait < 5000 && holding.load() < 2; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (const std::string& name : entries()) {
            if (name.find("retrak-partial") != std::string::npos) {
                seen.push_back(name);
            }
        }
        looked.store(true);
        first.join();
        second.join();
    }
    after_creating_temporary_output = nullptr;
    ASSERT_EQ(seen.size(), 2u) << "the two conversions never held temporary files together";
    EXPECT_NE(seen[0], seen[1]);
    for (const std::string& name : seen) {
        EXPECT_TRUE(std::regex_match(name, std::regex("\\.one\\.s3m\\.retrak-partial-[a-z0-9]{6}")))
            << name;
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"one.s3m", "song.mtm", "song.s3m"}));
}

// A thousand failed conversions of every kind leave no descriptor open: an output that fails
// at its close, a song refused once its output is open, an input that is a folder, one of no
// known format, one that does not exist.
TEST_F(InterruptCleanup, FailedConversionsCloseWhatTheyOpen) {
    fs::create_directory(dir / "folder.mtm");
    std::ofstream(dir / "junk.mtm") << "not a song at all";
    ASSERT_TRUE(write_mtm_file((dir / "refused.mtm").string(), patterns_past_one_mib_song()));
    const pid_t child = fork();
    if (child == 0) {
        alarm(120);
        limit_file_size(1000);
        const int before = open_descriptors();
        for (int i = 0; i < 250; ++i) {
            for (const char* input :
                 {"song.mtm", "refused.mtm", "folder.mtm", "junk.mtm", "missing.mtm"}) {
                if (std::string(input) == "refused.mtm" && i % 5 != 0) {
                    continue;  // a big song: fifty are plenty
                }
                const retrak::Result result = retrak::convert_file(
                    (dir / input).string(),
                    (dir / ("out" + std::to_string(i % 3) + ".s3m")).string(), {});
                if (result.status != 1) {
                    _exit(10);
                }
            }
        }
        const int after = open_descriptors();
        std::printf("descriptors: %d before, %d after\n", before, after);
        _exit(after == before ? 0 : 11);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
