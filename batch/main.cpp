// retrak-batch: converts a whole archive of MTM songs in one run, on the core library.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "arguments.h"
#include "display.h"
#include "interrupt.h"
#include "messages.h"
#include "names.h"
#include "plan.h"
#include "report.h"
#include "report_file.h"
#include "retrak.hpp"
#include "run.h"
#include "terminal.h"
#include "walk.h"
#include "workers.h"

namespace {

// The cores this process may run on, as nproc counts them: a container or taskset may allow
// fewer than the machine has.
unsigned default_jobs() {
    unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    }
#endif
    return std::clamp(cores, 1u, MAX_JOBS);
}

// A conversion takes and frees a few hundred KiB. glibc hands freed memory back to the system
// once 128 KiB lie free at the top of a thread's heap (more only after some large block happened
// to be freed), so each song could fault its pages in anew, its threads waiting on each other
// for the process's memory map. A limit of its own keeps a song's memory for the next.
void keep_freed_memory_for_the_next_song() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

// Without -v the per-song lines are left out, and in a dry run (without -q) every planned
// outcome is printed. Problems and songs cut short are not: they are told once, at the end.
void print_planned_songs(const std::vector<Song>& songs, const BatchOptions& options,
                         Display& display) {
    FILE* lines = report_to_standard_output(options) ? stderr : stdout;
    for (const Song& song : songs) {
        const bool wanted = options.dry_run
                                ? !options.quiet
                                : options.verbose && song.outcome != Outcome::to_convert;
        if (wanted && !needs_telling(song)) {
            display_line(display, lines, song_line(song, options.dry_run));
        }
    }
}

bool write_report(ReportFile& report, const std::vector<Song>& songs, ReportFormat format) {
    std::fputs(report_header(format).c_str(), report.file);
    for (const Song& song : songs) {
        std::fputs(report_record(format, song).c_str(), report.file);
    }
    return finish_report_file(report);
}

// What went wrong, once each, and what was left: failures and conflicts always, the songs cut
// short unless quiet, and one line for the songs a full disk left.
void tell_problems(const std::vector<Song>& songs, const BatchOptions& options,
                   const Tally& tally) {
    int disk_error = 0;
    for (const Song& song : songs) {
        if (needs_telling(song) && (!options.quiet || !is_cut_short(song))) {
            std::fprintf(stderr, "%s\n", song_line(song, options.dry_run).c_str());
        }
        if (song.outcome == Outcome::failed && is_disk_full(song.system_error)) {
            disk_error = song.system_error;
        }
    }
    if (tally.not_started != 0) {
        std::fprintf(stderr, "retrak-batch: the output disk is full (%s): %llu %s not started\n",
                     std::generic_category().message(disk_error).c_str(),
                     static_cast<unsigned long long>(tally.not_started),
                     tally.not_started == 1 ? "song was" : "songs were");
    }
}

int run_batch(const BatchOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    end_batch_on_interrupt();
    // Opened first, so that a report that cannot be written stops the batch before it starts.
    ReportFile report;
    if (report_to_standard_output(options) && !options.dry_run) {
        report.file = stdout;
    } else if (!options.report_file.empty() && !options.dry_run) {
        if (!open_report_file(options.report_file, report)) {
            std::fprintf(stderr, "retrak-batch: cannot write the report %s: %s\n",
                         options.report_file.c_str(), std::strerror(errno));
            return 1;
        }
    }

    Display display;
    display.shows_progress = !options.quiet && !options.dry_run && error_stream_is_terminal();
    display.width = terminal_width();

    Workers workers;
    set_worker_count(workers, options.jobs);
    std::vector<Song> songs = find_songs(options, workers);
    locate_songs(songs, workers);
    drop_repeated_songs(songs);
    mark_conflicts(songs);
    mark_existing_outputs(songs, options.force);
    forget_places(songs);

    if (options.dry_run) {
        check_songs(songs, options, workers);
    }
    print_planned_songs(songs, options, display);
    if (!options.dry_run) {
        convert_songs(songs, options, display, workers);
    }

    bool report_failed = false;
    errno = 0;
    if (report.file != nullptr && !write_report(report, songs, options.report_format)) {
        std::fprintf(stderr, "retrak-batch: error writing the report %s: %s\n",
                     options.report_file.c_str(),
                     errno != 0 ? std::generic_category().message(errno).c_str() : "unknown");
        report_failed = true;
    }
    const Tally tally = tally_songs(songs);
    tell_problems(songs, options, tally);
    if (!options.quiet) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        std::fprintf(stderr, "%s\n", summary_line(tally, elapsed.count(), options.dry_run).c_str());
    }
    const bool all_well =
        tally.failed == 0 && tally.conflicts == 0 && tally.not_started == 0 && !report_failed;
    return all_well ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
    const ParsedCommandLine parsed = parse_command_line(words);
    switch (parsed.command) {
        case Command::show_help:
            std::fputs(help_text(default_jobs()).c_str(), stdout);
            return 0;
        case Command::show_version:
            std::printf("retrak-batch %s\n", retrak::version());
            return 0;
        case Command::usage_error:
            std::fprintf(stderr,
                         "retrak-batch: %s\nTry 'retrak-batch --help' for more information.\n",
                         parsed.error.c_str());
            return 2;
        case Command::convert:
            break;
    }
    BatchOptions options = parsed.options;
    // Before any work: -o must be a folder, or a name to make one under.
    std::error_code error;
    if (!options.output_folder.empty() &&
        std::filesystem::exists(path_of(options.output_folder), error) &&
        !std::filesystem::is_directory(path_of(options.output_folder), error)) {
        std::fprintf(stderr,
                     "retrak-batch: -o %s is a file, not a folder\nTry 'retrak-batch --help' for "
                     "more information.\n",
                     options.output_folder.c_str());
        return 2;
    }
    if (options.jobs == 0) {
        options.jobs = default_jobs();
    }
    keep_freed_memory_for_the_next_song();
    return run_batch(options);
}
