#include "walk.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "names.h"

namespace fs = std::filesystem;

namespace {

// One folder of the walk: its songs in the order of its names, and where among them the songs
// of each folder below it go. Folders are read by several threads at once, each filling in
// the listing of its folder and starting those below it.
struct Listing {
    const Listing* above = nullptr;
    fs::path folder;
    fs::path relative;  // below its PATH
    std::string real;   // its real path, against links back to a folder above
    std::vector<Song> songs;
    std::vector<std::pair<size_t, std::unique_ptr<Listing>>> below;  // after how many songs
};

struct Walk {
    const BatchOptions& options;
    std::mutex mutex;
    std::condition_variable changed;  // a folder to read, or none being read
    std::vector<Listing*> to_read;
    size_t reading = 0;
};

void add_song(std::vector<Song>& songs, const BatchOptions& options, const fs::path& input,
              const fs::path& relative) {
    Song song;
    song.input = text_of(input);
    song.output =
        output_name_in(song.input, text_of(relative), options.output_folder, options.names_full);
    std::error_code error;
    const uintmax_t size = fs::file_size(input, error);
    song.input_bytes = error ? 0 : size;
    songs.push_back(std::move(song));
}

// A problem met on the walk is a failed record of its own, so that the report and the summary
// count it.
void add_problem(std::vector<Song>& songs, const fs::path& path, const std::string& reason,
                 int system_error) {
    Song song;
    song.input = text_of(path);
    song.outcome = Outcome::failed;
    song.reason = reason;
    song.system_error = system_error;
    songs.push_back(std::move(song));
}

bool is_excluded(const BatchOptions& options, const fs::path& name) {
    const std::string text = text_of(name);
    return std::any_of(options.excludes.begin(), options.excludes.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, text); });
}

// What an entry that is not a regular file is, for the reason it is skipped.
const char* kind_of_entry(const fs::file_status& status) {
    if (fs::is_fifo(status)) {
        return "a named pipe";
    }
    return fs::is_socket(status) ? "a socket" : "a device";
}

// Fills in the listing of one folder; the folders below it are added to it, to be read.
void read_folder(const BatchOptions& options, Listing& listing, std::vector<Listing*>& to_read) {
    std::error_code error;
    listing.real = text_of(fs::canonical(listing.folder, error));
    if (!error) {
        for (const Listing* above = listing.above; above != nullptr; above = above->above) {
            if (above->real == listing.real) {
                return;  // a link back to a folder being walked
            }
        }
    }
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator iterator(listing.folder, error);
    for (; !error && iterator != fs::directory_iterator(); iterator.increment(error)) {
        entries.push_back(*iterator);
    }
    if (error) {
        add_problem(listing.songs, listing.folder, "cannot read the folder: " + error.message(),
                    error.value());
        return;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    for (const fs::directory_entry& entry : entries) {
        const fs::path name = entry.path().filename();
        if (is_excluded(options, name)) {
            continue;
        }
        if (!has_text(name)) {
            add_problem(listing.songs, entry.path(),
                        "its name has characters outside this system's code page", 0);
            continue;
        }
        // Through links. The folder listing gave the type of all else, so only a link is
        // asked about: a tree of songs costs a call less a song.
        std::error_code status_error;
        if (entry.is_directory(status_error)) {
            if (options.follow_links || !entry.is_symlink(status_error)) {
                auto folder = std::make_unique<Listing>();
                folder->above = &listing;
                folder->folder = entry.path();
                folder->relative = listing.relative / name;
                to_read.push_back(folder.get());
                listing.below.emplace_back(listing.songs.size(), std::move(folder));
            }
        } else if (is_song_name(text_of(name)) && entry.exists(status_error)) {
            add_song(listing.songs, options, entry.path(), listing.relative / name);
            if (!entry.is_regular_file(status_error)) {
                // Opening a pipe would wait for a writer, a device would be read without end.
                listing.songs.back().outcome = Outcome::skipped;
                listing.songs.back().reason = std::string("it is ") +
                                              kind_of_entry(entry.status(status_error)) +
                                              ", not a regular file";
            }
        } else if (is_song_name(text_of(name)) && entry.is_symlink(status_error)) {
            // Its target gone: told, since the user may well expect a song there.
            add_song(listing.songs, options, entry.path(), listing.relative / name);
            listing.songs.back().outcome = Outcome::skipped;
            listing.songs.back().reason = "it is a link to " +
                                          text_of(fs::read_symlink(entry.path(), status_error)) +
                                          ", which does not exist";
        }
    }
}

// One thread's part of the walk: folders are read until none is left to read or being read.
void read_folders(Walk& walk) {
    std::unique_lock<std::mutex> lock(walk.mutex);
    for (;;) {
        walk.changed.wait(lock, [&] { return !walk.to_read.empty() || walk.reading == 0; });
        if (walk.to_read.empty()) {
            return;
        }
        Listing* listing = walk.to_read.back();
        walk.to_read.pop_back();
        ++walk.reading;
        lock.unlock();
        std::vector<Listing*> found;
        read_folder(walk.options, *listing, found);
        lock.lock();
        --walk.reading;
        walk.to_read.insert(walk.to_read.end(), found.begin(), found.end());
        if (!found.empty() || walk.reading == 0) {
            walk.changed.notify_all();
        }
    }
}

size_t songs_in(const Listing& listing) {
    size_t count = listing.songs.size();
    for (const auto& folder : listing.below) {
        count += songs_in(*folder.second);
    }
    return count;
}

// Moves the songs of the listing and of all below it into songs, in the walk's order, freeing
// each listing as it goes.
void gather_songs(Listing& listing, std::vector<Song>& songs) {
    size_t taken = 0;
    for (auto& [before, folder] : listing.below) {
        std::move(listing.songs.begin() + taken, listing.songs.begin() + before,
                  std::back_inserter(songs));
        taken = before;
        gather_songs(*folder, songs);
        folder.reset();
    }
    std::move(listing.songs.begin() + taken, listing.songs.end(), std::back_inserter(songs));
    std::vector<Song>().swap(listing.songs);
}

// A song named on the command line that cannot be one: retrak's words for it.
void add_failed_song(std::vector<Song>& songs, const BatchOptions& options, const fs::path& input,
                     const std::error_code& error) {
    add_song(songs, options, input, input.filename());
    songs.back().outcome = Outcome::failed;
    songs.back().reason =
        error ? "cannot open it: " + error.message() : "cannot open it: it is not a file";
    songs.back().system_error = error.value();
}

#ifndef _WIN32
// Whether folder lists an entry of exactly that name.
bool lists_entry(const fs::path& folder, const std::string& name) {
    std::error_code error;
    fs::directory_iterator iterator(folder, error);
    for (; !error && iterator != fs::directory_iterator(); iterator.increment(error)) {
        if (text_of(iterator->path().filename()) == name) {
            return true;
        }
    }
    return false;
}

// Whether the entry name of folder is found again under its name with the cases swapped: the
// same file, or at least no entry listed under that other name. Some file systems in user space
// number each name they are asked for anew, so being one file is not all there is to ask.
bool found_under_swapped_case(const fs::path& folder, const std::string& name) {
    const std::string swapped = swap_case(name);
    std::error_code error;
    if (!fs::exists(folder / swapped, error)) {
        return false;
    }
    return fs::equivalent(folder / name, folder / swapped, error) || !lists_entry(folder, swapped);
}

constexpr const char* PROBE_PREFIX = ".retrak-case-probe-";

// A folder with no lettered entry to ask is asked with a hidden file of its own, made and
// removed at once; false with nothing learnt when the folder takes no new file. Each probe has
// a name of its own: another thread may be probing the same folder under another of its names.
bool probe_case(const fs::path& folder, bool& case_blind) {
    static std::atomic<unsigned> probes{0};
    const std::string name =
        PROBE_PREFIX + std::to_string(getpid()) + "-" + std::to_string(probes.fetch_add(1));
    const fs::path probe = folder / name;
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    std::error_code error;
    case_blind = fs::exists(folder / swap_case(name), error);
    fs::remove(probe, error);
    return true;
}
#endif

// Whether names in folder that differ only in letter case name one file: found by looking up
// an entry under its name with the cases swapped.
bool is_case_blind(const fs::path& folder) {
#ifdef _WIN32
    (void)folder;
    return true;
#else
    std::error_code error;
    fs::directory_iterator iterator(folder, error);
    for (int looked = 0; !error && iterator != fs::directory_iterator() && looked < 64;
         iterator.increment(error), ++looked) {
        const std::string name = text_of(iterator->path().filename());
        // A probe of another thread's may be gone before its name is asked about.
        if (swap_case(name) != name && name.rfind(PROBE_PREFIX, 0) != 0) {
            return found_under_swapped_case(folder, name);
        }
    }
    bool case_blind = false;
    if (probe_case(folder, case_blind)) {
        return case_blind;
    }
    // No entry to ask and none can be made: ask the folder's parent about the folder's own name.
    const fs::path real = fs::canonical(folder, error);
    const std::string name = text_of(real.filename());
    if (error || swap_case(name) == name) {
        return false;
    }
    return found_under_swapped_case(real.parent_path(), name);
#endif
}

// The folder nearest to path that exists: its own folder, or the closest one above it.
fs::path nearest_existing_folder(const fs::path& path) {
    fs::path folder = path.parent_path();
    std::error_code error;
    while (!folder.empty() && !fs::is_directory(folder, error)) {
        folder = folder.parent_path();
    }
    return folder.empty() ? fs::path(".") : folder;
}

// Whether each folder tells letter cases apart, asked once per folder by whichever thread asks
// first: asking may make and remove a file of its own in the folder.
struct CaseAnswers {
    struct Answer {
        std::once_flag asked;
        bool case_blind = false;
    };
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<Answer>> by_folder;
};

bool is_case_blind(CaseAnswers& answers, const fs::path& folder) {
    CaseAnswers::Answer* answer = nullptr;
    {
        const std::lock_guard<std::mutex> lock(answers.mutex);
        std::unique_ptr<CaseAnswers::Answer>& slot = answers.by_folder[text_of(folder)];
        if (slot == nullptr) {
            slot = std::make_unique<CaseAnswers::Answer>();
        }
        answer = slot.get();
    }
    std::call_once(answer->asked, [&] { answer->case_blind = is_case_blind(folder); });
    return answer->case_blind;
}

// What the songs' folders are, asked of the system once per folder rather than once per song:
// the songs of a tree share a few folders, and resolving a path asks about each of its parts.
// One for each thread locating songs; they share only the answers about letter case.
struct PlaceFinder {
    CaseAnswers& answers;
    std::unordered_map<std::string, bool> case_blind;          // by folder
    std::unordered_map<std::string, fs::path> nearest_folder;  // by the folder a path names
    std::unordered_map<std::string, std::string> real_folder;  // empty: it has no real path

    // real: the path with its links resolved, as far as it exists.
    std::string place_of(const fs::path& path, const std::string& real) {
        const auto [nearest, new_folder] = nearest_folder.try_emplace(text_of(path.parent_path()));
        if (new_folder) {
            nearest->second = nearest_existing_folder(path);
        }
        const auto [found, added] = case_blind.try_emplace(text_of(nearest->second), false);
        if (added) {
            found->second = is_case_blind(answers, nearest->second);
        }
        return found->second ? fold_case(real) : real;
    }

    std::string place_of(const fs::path& path) {
        std::error_code error;
        std::string real = text_of(fs::weakly_canonical(path, error));
        if (error) {
            real = text_of(fs::absolute(path, error).lexically_normal());
        }
        return place_of(path, real);
    }

    // The real path of a file that is no symbolic link (or does not exist) in a named folder:
    // the folder's real path and the file's name, as fs::canonical and fs::weakly_canonical
    // give it. Empty when the folder has none (then only those can say).
    std::string real_path_of(const fs::path& path) {
        const fs::path folder = path.parent_path();
        if (folder.empty()) {
            return "";
        }
        const auto [found, added] = real_folder.try_emplace(text_of(folder));
        if (added) {
            std::error_code error;
            const fs::path real = fs::canonical(folder, error);
            found->second = error ? "" : text_of(real);
        }
        return found->second.empty() ? "" : text_of(path_of(found->second) / path.filename());
    }
};

void locate_song(Song& song, PlaceFinder& finder) {
    std::error_code error;
    const fs::path output = path_of(song.output);
    const fs::file_status output_status = fs::symlink_status(output, error);
    song.output_exists = fs::exists(output_status);
    // An input that exists has its real path as its identity; that path is also what its place
    // is made from, so it is asked for once.
    const fs::path input = path_of(song.input);
    const fs::file_status input_status = fs::symlink_status(input, error);
    std::string real_input;
    if (fs::is_regular_file(input_status)) {
        real_input = finder.real_path_of(input);
    }
    if (real_input.empty()) {
        real_input = text_of(fs::canonical(input, error));
    }
    if (real_input.empty()) {
        song.input_place = finder.place_of(input);
        song.input_identity = song.input_place;
    } else {
        song.input_identity = real_input;
        song.input_place = finder.place_of(input, song.input_identity);
    }
    const std::string real_output =
        fs::is_symlink(output_status) ? "" : finder.real_path_of(output);
    song.output_place =
        real_output.empty() ? finder.place_of(output) : finder.place_of(output, real_output);
}

// An output that exists as another name (a hard link) of an input takes that input's place.
void find_outputs_linked_to_inputs(std::vector<Song>& songs) {
    std::vector<size_t> linked_inputs;
    for (size_t i = 0; i < songs.size(); ++i) {
        std::error_code error;
        if (fs::hard_link_count(path_of(songs[i].input), error) > 1 && !error) {
            linked_inputs.push_back(i);
        }
    }
    for (Song& song : songs) {
        std::error_code error;
        if (!song.output_exists || fs::hard_link_count(path_of(song.output), error) <= 1 || error) {
            continue;
        }
        for (const size_t i : linked_inputs) {
            if (fs::equivalent(path_of(song.output), path_of(songs[i].input), error)) {
                song.output_place = songs[i].input_place;
                break;
            }
        }
    }
}

}  // namespace

std::vector<Song> find_songs(const BatchOptions& options, Workers& workers) {
    // The PATHs are the listing above all others.
    Listing paths;
    Walk walk{options, {}, {}, {}, 0};
    // Several PATHs under one output folder each keep their own name there, as cp -r does.
    const bool keep_path_names = options.paths.size() > 1 && !options.output_folder.empty();
    for (const std::string& argument : options.paths) {
        const fs::path path = path_of(argument);
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (fs::is_directory(status)) {
            auto folder = std::make_unique<Listing>();
            folder->above = nullptr;  // each PATH is walked for links of its own
            folder->folder = path;
            folder->relative = keep_path_names ? path_name_of(path) : fs::path();
            walk.to_read.push_back(folder.get());
            paths.below.emplace_back(paths.songs.size(), std::move(folder));
        } else if (fs::is_regular_file(status)) {
            add_song(paths.songs, options, path, path.filename());
        } else {
            add_failed_song(paths.songs, options, path, error);
        }
    }
    run_on_workers(workers, [&walk] { read_folders(walk); });
    std::vector<Song> songs;
    songs.reserve(songs_in(paths));
    gather_songs(paths, songs);
    return songs;
}

void locate_songs(std::vector<Song>& songs, Workers& workers) {
    CaseAnswers answers;
    // Songs are taken a few at a time: those of one folder lie together, and each thread asks
    // about the folders of its own songs.
    const size_t share = std::clamp<size_t>(songs.size() / (4 * workers.count), 1, 64);
    std::atomic<size_t> next{0};
    std::atomic<bool> any_output_exists{false};
    run_on_workers(workers, [&] {
        PlaceFinder finder{answers, {}, {}, {}};
        bool found_output = false;
        for (size_t first = next.fetch_add(share); first < songs.size();
             first = next.fetch_add(share)) {
            const size_t end = std::min(first + share, songs.size());
            for (size_t i = first; i < end; ++i) {
                locate_song(songs[i], finder);
                found_output = found_output || songs[i].output_exists;
            }
        }
        if (found_output) {
            any_output_exists.store(true);
        }
    });
    if (any_output_exists.load()) {
        find_outputs_linked_to_inputs(songs);
    }
}
