// Times commands side by side: round after round, each command once, in an order that turns
// from round to round, so that the load of a shared machine falls on all of them alike.
//   retrak_paired_time RUNS WARMUP PREPARE OUTPUT CSV NAME COMMAND [NAME COMMAND ...]
// PREPARE runs through sh before every timed run (not timed); each COMMAND is split at spaces
// and run without a shell, its standard output sent to OUTPUT, created anew for the run. CSV
// gets one line per command: name, median ms, and the median of its ratios to the first
// command in the same rounds.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Command {
    std::string name;
    std::vector<std::string> words;
    std::vector<double> ms;
    std::vector<double> ratios;
};

std::vector<std::string> split(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// Runs the command once; its wall time in ms, or a negative number when it failed.
double run_once(Command& command, const std::string& output) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) {
            _exit(127);
        }
        close(out);
        std::vector<char*> argv;
        for (std::string& word : command.words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8 || (argc - 6) % 2 != 0) {
        std::fprintf(stderr,
                     "usage: %s RUNS WARMUP PREPARE OUTPUT CSV NAME COMMAND [NAME COMMAND ...]\n",
                     argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const int warmup = std::atoi(argv[2]);
    const std::string prepare = argv[3];
    const std::string output = argv[4];
    std::vector<Command> commands;
    for (int i = 6; i + 1 < argc; i += 2) {
        commands.push_back({argv[i], split(argv[i + 1]), {}, {}});
    }
    for (int round = 0; round < warmup + runs; ++round) {
        std::vector<double> taken(commands.size());
        for (size_t k = 0; k < commands.size(); ++k) {
            Command& command = commands[(k + static_cast<size_t>(round)) % commands.size()];
            if (!prepare.empty() && std::system(prepare.c_str()) != 0) {
                std::fprintf(stderr, "the preparation failed: %s\n", prepare.c_str());
                return 1;
            }
            const double ms = run_once(command, output);
            if (ms < 0) {
                std::fprintf(stderr, "%s failed\n", command.name.c_str());
                return 1;
            }
            taken[(k + static_cast<size_t>(round)) % commands.size()] = ms;
        }
        if (round >= warmup) {
            for (size_t c = 0; c < commands.size(); ++c) {
                commands[c].ms.push_back(taken[c]);
                commands[c].ratios.push_back(taken[c] / taken[0]);
            }
        }
    }
    FILE* csv = std::fopen(argv[5], "w");
    if (csv == nullptr) {
        return 1;
    }
    for (const Command& command : commands) {
        std::fprintf(csv, "%s,%.3f,%.4f\n", command.name.c_str(), median(command.ms),
                     median(command.ratios));
    }
    std::fclose(csv);
    return 0;
}
