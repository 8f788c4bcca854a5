#include "run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <set>
#include <thread>

#include "interrupt.h"
#include "messages.h"
#include "names.h"
#include "retrak.h"

namespace fs = std::filesystem;

namespace {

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
            songs[i].reason =
                "Error creating the folder " + text_of(folder) + ": " + error.message();
            continue;  // the next song in it tries again and says so too
        }
        made.insert(folder);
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

    std::atomic<size_t> next{0};
    std::atomic<uint64_t> songs_done{0};
    std::atomic<uint64_t> bytes_done{0};
    std::atomic<uint64_t> failed{0};
    std::mutex mutex;
    std::condition_variable all_done;
};

void convert_one(Shared& shared, Song& song) {
    const retrak::Result result =
        retrak::convert_file(song.input, song.output, shared.core_options);
    if (result.status == 0) {
        song.outcome = Outcome::converted;
        song.input_bytes = result.input_bytes;
        song.output_bytes = result.output_bytes;
        song.shrunk_samples = result.shrunk_samples;
    } else {
        song.outcome = Outcome::failed;
        song.reason = result.reason;
        shared.failed.fetch_add(1);
    }
    if (shared.verbose) {
        display_line(shared.display, stdout, song_line(song, false));
    }
}

void work_through(Shared& shared) {
    for (size_t k = shared.next.fetch_add(1); k < shared.work.size();
         k = shared.next.fetch_add(1)) {
        Song& song = shared.songs[shared.work[k]];
        const uint64_t input_bytes = song.input_bytes;
        note_song_started();
        convert_one(shared, song);
        note_song_done();
        shared.bytes_done.fetch_add(input_bytes);
        if (shared.songs_done.fetch_add(1) + 1 == shared.work.size()) {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            shared.all_done.notify_one();
        }
    }
}

}  // namespace

void convert_songs(std::vector<Song>& songs, const BatchOptions& options, Display& display) {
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
    Progress progress;
    progress.songs_total = work.size();
    for (const size_t i : work) {
        progress.bytes_total += songs[i].input_bytes;
    }

    note_songs_to_convert(work.size());
    Shared shared(songs, work, display);
    shared.core_options.shrink_long_samples = options.shrink_long_samples;
    shared.verbose = options.verbose;
    std::vector<std::thread> workers;
    const size_t worker_count = std::min<size_t>(options.jobs, work.size());
    for (size_t i = 0; i < worker_count; ++i) {
        workers.emplace_back(work_through, std::ref(shared));
    }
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
    for (std::thread& worker : workers) {
        worker.join();
    }
    display_clear(display);
}
