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
#include "verify.h"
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
            display_line(display, lines, song_line(shown_song(song), options.dry_run));
        }
    }
}

// A CSV line as the platform's spreadsheets expect it: on Windows ended by CRLF, CSV's own line
// end (a line end inside a quoted name is the name's, and stays).
std::string csv_line(std::string line) {
#ifdef _WIN32
    if (line.ends_with('\n')) {
        // Not insert(): GCC 12 warns wrongly (restrict) on it.
        line.pop_back();
        line += "\r\n";
    }
#endif
    return line;
}

bool write_report(ReportFile& report, const std::vector<Song>& songs, ReportFormat format) {
    if (format == ReportFormat::json) {
        // The JSON Lines records, one to a line still, as the elements of one array.
        std::fputs("[", report.file);
        for (size_t i = 0; i < songs.size(); ++i) {
            std::string record = report_record(ReportFormat::json_lines, songs[i]);
            record.pop_back();
            std::fputs(i == 0 ? "\n" : ",\n", report.file);
            std::fputs(record.c_str(), report.file);
        }
        std::fputs(songs.empty() ? "]\n" : "\n]\n", report.file);
        return finish_report_file(report);
    }
    const auto line = [format](std::string text) {
        return format == ReportFormat::csv ? csv_line(std::move(text)) : text;
    };
    std::fputs(line(report_header(format)).c_str(), report.file);
    for (const Song& song : songs) {
        std::fputs(line(report_record(format, song)).c_str(), report.file);
    }
    return finish_report_file(report);
}

// A song whose output could not be made beside it for want of the right to write there: a
// read-only archive, a CD, someone else's folder.
bool is_unwritable_folder(const Song& song) {
    const bool refused =
        song.system_error == EACCES || song.system_error == EPERM || song.system_error == EROFS;
    return song.outcome == Outcome::failed && refused && song.reason.starts_with("cannot create ");
}

// What went wrong, once each, and what was left: failures and conflicts always, the songs cut
// short unless quiet, one line for the songs a full disk left, and where outputs beside their
// inputs could not be written, the option that puts them elsewhere.
void tell_problems(const std::vector<Song>& songs, const BatchOptions& options,
                   const Tally& tally) {
    int disk_error = 0;
    uint64_t unwritable = 0;
    int unwritable_error = 0;
    for (const Song& song : songs) {
        if (needs_telling(song) && (!options.quiet || !is_cut_short(song))) {
            std::fprintf(stderr, "%s\n", song_line(shown_song(song), options.dry_run).c_str());
        }
        if (song.outcome == Outcome::failed && is_disk_full(song.system_error)) {
            disk_error = song.system_error;
        }
        if (options.output_folder.empty() && is_unwritable_folder(song)) {
            ++unwritable;
            unwritable_error = song.system_error;
        }
    }
    if (unwritable != 0) {
        std::fprintf(stderr,
                     "retrak-batch: %llu %s cannot be written beside %s (%s): -o DIR puts the "
                     "conversions under DIR instead\n",
                     static_cast<unsigned long long>(unwritable),
                     unwritable == 1 ? "conversion" : "conversions",
                     unwritable == 1 ? "its song" : "their songs",
                     std::generic_category().message(unwritable_error).c_str());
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
            const int error = errno;
            std::fprintf(stderr, "retrak-batch: cannot write the report %s: %s\n",
                         shown_name(options.report_file).c_str(), std::strerror(error));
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
                     shown_name(options.report_file).c_str(),
                     errno != 0 ? std::generic_category().message(errno).c_str() : "unknown");
        report_failed = true;
    }
    const Tally tally = tally_songs(songs);
    tell_problems(songs, options, tally);
    if (!options.quiet && songs.empty()) {
        // Not "Converted 0 songs": most likely a mistyped PATH, or a tree of other files.
        std::fprintf(stderr, "retrak-batch: no *.mtm files found\n");
    } else if (!options.quiet) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        // The summary stays the last line, where scripts and eyes look for it.
        const std::string verified = verify_line(tally);
        if (!verified.empty()) {
            std::fprintf(stderr, "%s\n", verified.c_str());
        }
        const std::string changes = changes_line(tally);
        if (!changes.empty()) {
            std::fprintf(stderr, "%s\n", changes.c_str());
        }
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
                     shown_name(options.output_folder).c_str());
        return 2;
    }
    if (options.verify && !verify_available()) {
        std::fprintf(stderr,
                     "retrak-batch: --verify is not available: this build has no libopenmpt to "
                     "play the songs with\n");
        return 2;
    }
    if (options.jobs == 0) {
        options.jobs = default_jobs();
    }
    keep_freed_memory_for_the_next_song();
    return run_batch(options);
}
