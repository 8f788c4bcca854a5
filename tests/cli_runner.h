// Runs the built retrak binary the way a user runs it, in a fresh directory per test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "demo_song.h"
#include "mtm_builder.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

struct CliRun {
    int status = -1;
    std::string console;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes_to(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline bool running_as_root() {
    return geteuid() == 0;
}

// Device nodes of a test's own, like /dev/null and /dev/full, so that no mistake can touch the
// machine's: every write to the first succeeds, every write to the second fails with "no
// space". Making them needs root; 0 when made, as mknod returns.
inline int make_null_device(const fs::path& path) {
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3));
}

inline int make_full_device(const fs::path& path) {
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7));
}

// Where a run in dir writes its console (or another stream): beside dir, so that the folder
// holds only what retrak leaves there, and named after dir, so that no other test, nor another
// copy of the suite running at the same time, writes or removes the same file.
inline fs::path console_file_beside(const fs::path& dir, const std::string& suffix = ".console") {
    return dir.parent_path() / (dir.filename().string() + suffix);
}

// Starts binary in dir with the given words, its standard output going to console_file and,
// when errors_file is given, its standard error to that; before_exec runs in the child first
// (limits, signal dispositions, umask).
inline pid_t start_program(const char* binary, const fs::path& dir,
                           const std::vector<std::string>& args, const fs::path& console_file,
                           const fs::path& errors_file,
                           const std::function<void()>& before_exec = {}) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        const int fd = open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        if (!errors_file.empty()) {
            dup2(open(errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        }
        if (before_exec) {
            before_exec();
        }
        std::vector<char*> argv{const_cast<char*>(binary)};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(binary, argv.data());
        _exit(127);
    }
    return child;
}

// Starts the built retrak in dir with the given words, its standard output going to
// console_file.
inline pid_t start_retrak(const fs::path& dir, const std::vector<std::string>& args,
                          const fs::path& console_file,
                          const std::function<void()>& before_exec = {}) {
    return start_program(RETRAK_BINARY, dir, args, console_file, {}, before_exec);
}

inline int wait_for_status(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A started program the test has yet to wait for. A failed assertion leaves the test early:
// the guard then kills the program (its whole process group when it leads one) and reaps it, so
// that nothing keeps running in, or holding, the test's folder.
class Running {
  public:
    explicit Running(pid_t pid, bool whole_group = false) : pid_(pid), whole_group_(whole_group) {}
    ~Running() {
        if (pid_ > 0) {
            kill(whole_group_ ? -pid_ : pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    pid_t pid() const { return pid_; }
    int wait() {
        const int status = wait_for_status(pid_);
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_;
    bool whole_group_;
};

// What a program writes to its standard output and to its standard error, apart.
struct SeparateRun {
    int status = -1;
    std::string out;
    std::string errors;
};

// Runs binary in dir, its two streams in files beside dir that are gone again afterwards.
inline SeparateRun run_apart(const char* binary, const fs::path& dir,
                             const std::vector<std::string>& args,
                             const std::function<void()>& before_exec = {}) {
    const fs::path out_file = console_file_beside(dir, ".out");
    const fs::path errors_file = console_file_beside(dir, ".errors");
    SeparateRun result;
    result.status =
        wait_for_status(start_program(binary, dir, args, out_file, errors_file, before_exec));
    result.out = slurp(out_file);
    result.errors = slurp(errors_file);
    fs::remove(out_file);
    fs::remove(errors_file);
    return result;
}

// Runs the built binary in dir with the given words; the console comes back as text.
inline CliRun run_retrak(const fs::path& dir, const std::vector<std::string>& args,
                         const std::function<void()>& before_exec = {}) {
    const fs::path console_file = console_file_beside(dir);
    CliRun result;
    result.status = wait_for_status(start_retrak(dir, args, console_file, before_exec));
    result.console = slurp(console_file);
    fs::remove(console_file);
    return result;
}

// The bytes retrak writes for a song of these bytes, converted with the given switches in a
// folder of its own inside dir.
inline std::string retrak_conversion(const fs::path& dir, const std::vector<uint8_t>& song,
                                     const std::vector<std::string>& switches = {}) {
    const fs::path own = dir / "reference";
    fs::create_directory(own);
    write_bytes_to(own / "ref.mtm", song);
    std::vector<std::string> args = {"ref.mtm"};
    args.insert(args.end(), switches.begin(), switches.end());
    const CliRun result = run_retrak(own, args);
    EXPECT_EQ(result.status, 0) << "retrak failed:\n" << result.console;
    const std::string bytes = slurp(own / "ref.s3m");
    fs::remove_all(own);
    return bytes;
}

class Cli : public testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_dir("retrak-cli");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    CliRun run(const std::vector<std::string>& args,
               const std::function<void()>& before_exec = {}) const {
        return run_retrak(dir, args, before_exec);
    }

    // The console after the banner line.
    static std::string after_banner(const CliRun& result) {
        return result.console.substr(result.console.find('\n') + 1);
    }

    void put_song(const std::string& name, const MtmSong& song = make_demo_song()) const {
        write_bytes_to(dir / name, mtm_bytes(song));
    }

    std::vector<std::string> entries() const { return entries_of(dir); }

    fs::path dir;
};
