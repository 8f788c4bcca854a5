// retrak-batch: converts a whole archive of MTM songs in one run, on the core library.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "arguments.h"
#include "display.h"
#include "interrupt.h"
#include "messages.h"
#include "plan.h"
#include "report.h"
#include "report_file.h"
#include "retrak.h"
#include "run.h"
#include "terminal.h"
#include "walk.h"

namespace {

unsigned default_jobs() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, MAX_JOBS);
}

bool is_problem(const Song& song) {
    return song.outcome == Outcome::failed || song.outcome == Outcome::conflict;
}

// Without -v the per-song lines are left out; with -q only the problems are printed, and in a
// dry run every planned outcome is.
void print_planned_songs(const std::vector<Song>& songs, const BatchOptions& options,
                         Display& display) {
    for (const Song& song : songs) {
        const bool wanted = options.dry_run
                                ? !options.quiet || is_problem(song)
                                : options.verbose && song.outcome != Outcome::to_convert;
        if (wanted) {
            display_line(display, stdout, song_line(song, options.dry_run));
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

int run_batch(const BatchOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    end_batch_on_interrupt();
    // Opened first, so that a report that cannot be written stops the batch before it starts.
    ReportFile report;
    if (!options.report_file.empty() && !options.dry_run) {
        if (!open_report_file(options.report_file, report)) {
            std::fprintf(stderr, "retrak-batch: cannot write the report %s: %s\n",
                         options.report_file.c_str(), std::strerror(errno));
            return 1;
        }
    }

    Display display;
    display.shows_progress = !options.quiet && !options.dry_run && error_stream_is_terminal();
    display.width = terminal_width();

    std::vector<std::string> problems;
    std::vector<Song> songs = find_songs(options, problems);
    for (const std::string& problem : problems) {
        display_line(display, stderr, "retrak-batch: " + problem);
    }
    locate_songs(songs);
    drop_repeated_songs(songs);
    mark_conflicts(songs);
    mark_existing_outputs(songs, options.force);
    forget_places(songs);

    print_planned_songs(songs, options, display);
    if (!options.dry_run) {
        convert_songs(songs, options, display);
    }

    bool report_failed = false;
    if (report.file != nullptr && !write_report(report, songs, options.report_format)) {
        std::fprintf(stderr, "retrak-batch: error writing the report %s\n",
                     options.report_file.c_str());
        report_failed = true;
    }
    for (const Song& song : songs) {
        if (is_problem(song)) {
            std::fprintf(stderr, "%s\n", song_line(song, options.dry_run).c_str());
        }
    }
    const Tally tally = tally_songs(songs);
    if (!options.quiet) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        std::fprintf(stderr, "%s\n", summary_line(tally, elapsed.count(), options.dry_run).c_str());
    }
    const bool all_well =
        tally.failed == 0 && tally.conflicts == 0 && problems.empty() && !report_failed;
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
    if (options.jobs == 0) {
        options.jobs = default_jobs();
    }
    return run_batch(options);
}
