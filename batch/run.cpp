#include "run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "interrupt.h"
#include "messages.h"
#include "names.h"
#include "retrak.hpp"
#include "verify.h"

namespace fs = std::filesystem;

namespace {

void record_failure(Song& song, const retrak::Result& result) {
    song.outcome = Outcome::failed;
    song.reason = result.detail.empty() ? result.reason : result.detail;
    song.system_error = result.system_error;
}

// With -o the folders below it may not exist yet. They are made here, one thread, before any
// song is converted; a song whose folder cannot be made fails with the reason.
void make_output_folders(std::vector<Song>& songs, const std::vector<size_t>& work) {
    std::set<fs::path> made;
    for (const size_t i : work) {
        const fs::path folder = path_of(songs[i].output).parent_path();
        if (folder.empty() || made.count(folder) != 0) {
            continue;
        }
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            songs[i].outcome = Outcome::failed;
            songs[i].reason = "cannot create the folder " + text_of(folder) + ": " +
                              error.message() + "; nothing was written";
            songs[i].system_error = error.value();
            continue;  // the next song in it tries again and says so too
        }
        made.insert(folder);
    }
}

// The output's name up to its file name: as the walk made them, the outputs of one folder
// share it.
std::string_view folder_part(const std::string& output) {
#ifdef _WIN32
    const size_t end = output.find_last_of("/\\");
#else
    const size_t end = output.find_last_of('/');
#endif
    return end == std::string::npos ? std::string_view() : std::string_view(output).substr(0, end);
}

// Puts the work in order folder by folder (of the outputs, in the order the walk first met
// each), so that a batch interrupted or stopped by a full disk leaves whole folders converted
// and the rest untouched, and a second run has whole folders to skip.
void group_folders(const std::vector<Song>& songs, std::vector<size_t>& work) {
    std::unordered_map<std::string_view, size_t> folder_turn;
    folder_turn.reserve(work.size());
    std::vector<std::pair<size_t, size_t>> turns;  // (turn of its folder, song)
    turns.reserve(work.size());
    for (const size_t i : work) {
        const size_t turn =
            folder_turn.try_emplace(folder_part(songs[i].output), folder_turn.size()).first->second;
        turns.emplace_back(turn, i);
    }
    std::stable_sort(turns.begin(), turns.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < turns.size(); ++k) {
        work[k] = turns[k].second;
    }
}

struct Shared {
    Shared(std::vector<Song>& all, const std::vector<size_t>& to_do, Display& shown_on)
        : songs(all), work(to_do), display(shown_on) {}

    std::vector<Song>& songs;
    const std::vector<size_t>& work;
    Display& display;
    retrak::Options core_options;
    bool verbose = false;
    bool verify = false;
    FILE* lines = stdout;  // where -v prints

    std::atomic<size_t> next{0};
    std::atomic<uint64_t> songs_done{0};
    std::atomic<uint64_t> bytes_done{0};
    std::atomic<uint64_t> failed{0};
    // The errno of the first song that finds the output disk full, 0 until one does: no song
    // is started after it.
    std::atomic<int> disk_error{0};
    std::mutex mutex;
    std::condition_variable all_done;
};

// What the core is asked for: the same in a dry run as in the real one.
retrak::Options core_options_for(const BatchOptions& options) {
    retrak::Options core;
    core.shrink_long_samples = options.shrink_long_samples;
    core.refuse_cut_short = options.strict;
    return core;
}

void convert_one(Shared& shared, Song& song) {
    const retrak::Result result =
        retrak::convert_file(song.input, song.output, shared.core_options);
    song.missing_input_bytes = result.missing_input_bytes;
    if (result.status == 0) {
        song.outcome = Outcome::converted;
        song.input_bytes = result.input_bytes;
        song.output_bytes = result.output_bytes;
        song.shrunk_samples = result.shrunk_samples;
        song.changes = result.changes;
        if (shared.verify) {
            verify_song(song);
        }
    } else {
        record_failure(song, result);
        shared.failed.fetch_add(1);
        if (is_disk_full(result.system_error)) {
            shared.disk_error.store(result.system_error);
        }
    }
    if (shared.verbose && !needs_telling(song)) {
        display_line(shared.display, shared.lines, song_line(shown_song(song), false));
    }
}

void work_through(Shared& shared) {
    for (size_t k = shared.next.fetch_add(1); k < shared.work.size();
         k = shared.next.fetch_add(1)) {
        Song& song = shared.songs[shared.work[k]];
        const uint64_t input_bytes = song.input_bytes;
        if (const int disk_error = shared.disk_error.load(); disk_error != 0) {
            // The report's record says why, as a failure's does.
            song.outcome = Outcome::not_started;
            song.system_error = disk_error;
            song.reason =
                "the output disk is full: " + std::generic_category().message(song.system_error) +
                "; nothing was written";
        } else {
            note_song_started();
            convert_one(shared, song);
            note_song_done();
        }
        shared.bytes_done.fetch_add(input_bytes);
        if (shared.songs_done.fetch_add(1) + 1 == shared.work.size()) {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            shared.all_done.notify_one();
        }
    }
}

}  // namespace

void convert_songs(std::vector<Song>& songs, const BatchOptions& options, Display& display,
                   Workers& workers) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<size_t> work;
    for (size_t i = 0; i < songs.size(); ++i) {
        if (songs[i].outcome == Outcome::to_convert) {
            work.push_back(i);
        }
    }
    if (!options.output_folder.empty()) {
        make_output_folders(songs, work);
        std::erase_if(work, [&](size_t i) { return songs[i].outcome != Outcome::to_convert; });
    }
    group_folders(songs, work);
    Progress progress;
    progress.songs_total = work.size();
    for (const size_t i : work) {
        progress.bytes_total += songs[i].input_bytes;
    }

    note_songs_to_convert(work.size());
    Shared shared(songs, work, display);
    shared.core_options = core_options_for(options);
    shared.verbose = options.verbose;
    shared.verify = options.verify;
    shared.lines = report_to_standard_output(options) ? stderr : stdout;
    begin_on_workers(workers, [&shared] { work_through(shared); });
    // A few redraws a second, the first only once the batch has run long enough to need one.
    std::unique_lock<std::mutex> lock(shared.mutex);
    while (!shared.all_done.wait_for(lock, std::chrono::milliseconds(200),
                                     [&] { return shared.songs_done.load() == work.size(); })) {
        progress.songs_done = shared.songs_done.load();
        progress.bytes_done = shared.bytes_done.load();
        progress.failed = shared.failed.load();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        display_progress(display, progress_line(progress, elapsed.count(), display.width));
    }
    lock.unlock();
    wait_for_workers(workers);
    display_clear(display);
}

bool is_disk_full(int system_error) {
#ifdef EDQUOT
    if (system_error == EDQUOT) {
        return true;
    }
#endif
    return system_error == ENOSPC;
}

void check_songs(std::vector<Song>& songs, const BatchOptions& options, Workers& workers) {
    // Each song is converted as the real run converts it, into the null device: the same reads,
    // the rest streamed, nothing held but what the real run holds, and the same verdict.
#ifdef _WIN32
    const std::string nowhere = "NUL";
#else
    const std::string nowhere = "/dev/null";
#endif
    const retrak::Options core_options = core_options_for(options);
    std::atomic<size_t> next{0};
    run_on_workers(workers, [&] {
        for (size_t i = next.fetch_add(1); i < songs.size(); i = next.fetch_add(1)) {
            Song& song = songs[i];
            if (song.outcome != Outcome::to_convert) {
                continue;
            }
            const retrak::Result result = retrak::convert_file(song.input, nowhere, core_options);
            song.missing_input_bytes = result.missing_input_bytes;
            if (result.status != 0) {
                record_failure(song, result);
            } else {
                song.changes = result.changes;
            }
        }
    });
}
