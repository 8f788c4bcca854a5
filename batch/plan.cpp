#include "plan.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {

std::string others_beyond(size_t count) {
    if (count == 0) {
        return "";
    }
    return " and " + std::to_string(count) + (count == 1 ? " other song" : " other songs");
}

void give_reason(std::string& reason, const std::string& text) {
    if (reason.empty()) {
        reason = text;
    }
}

}  // namespace

void drop_repeated_songs(std::vector<Song>& songs) {
    std::unordered_set<std::string> seen;
    std::vector<Song> kept;
    kept.reserve(songs.size());
    for (Song& song : songs) {
        // Places hold no zero byte, so the pair cannot be read two ways.
        if (seen.insert(song.input_identity + '\0' + song.output_place).second) {
            kept.push_back(std::move(song));
        }
    }
    songs = std::move(kept);
}

void mark_conflicts(std::vector<Song>& songs) {
    std::vector<size_t> taking_part;
    std::unordered_map<std::string, std::vector<size_t>> by_output;
    std::unordered_map<std::string, size_t> by_input;
    for (size_t i = 0; i < songs.size(); ++i) {
        if (songs[i].outcome == Outcome::to_convert) {
            taking_part.push_back(i);
            by_output[songs[i].output_place].push_back(i);
            by_input.emplace(songs[i].input_place, i);
        }
    }
    // Visited in the order of the songs, so the reasons do not depend on hashing. The most
    // telling reason comes first: a song about to be overwritten.
    std::vector<std::string> reasons(songs.size());
    for (const size_t i : taking_part) {
        const Song& song = songs[i];
        const auto overwritten = by_input.find(song.output_place);
        if (overwritten == by_input.end()) {
            continue;
        }
        const size_t victim = overwritten->second;
        if (victim == i) {
            give_reason(reasons[i], "its output " + song.output + " is the input itself");
        } else {
            give_reason(reasons[i],
                        "its output " + song.output + " would overwrite " + songs[victim].input);
            give_reason(reasons[victim], "it would be overwritten by the output of " + song.input);
        }
    }
    for (const size_t i : taking_part) {
        const Song& song = songs[i];
        const std::vector<size_t>& sharing = by_output.at(song.output_place);
        if (sharing.size() > 1) {
            const Song& other = songs[sharing[sharing[0] == i ? 1 : 0]];
            const std::string shared =
                other.output == song.output
                    ? "its output " + song.output + " is also the output of " + other.input
                    : "its output " + song.output + " is the same file as " + other.output +
                          ", the output of " + other.input;
            give_reason(reasons[i], shared + others_beyond(sharing.size() - 2));
        }
    }
    for (const size_t i : taking_part) {
        if (!reasons[i].empty()) {
            songs[i].outcome = Outcome::conflict;
            songs[i].reason = std::move(reasons[i]);
        }
    }
}

void forget_places(std::vector<Song>& songs) {
    for (Song& song : songs) {
        std::string().swap(song.input_place);
        std::string().swap(song.output_place);
        std::string().swap(song.input_identity);
    }
}

void mark_existing_outputs(std::vector<Song>& songs, bool force) {
    if (force) {
        return;
    }
    for (Song& song : songs) {
        if (song.outcome == Outcome::to_convert && song.output_exists) {
            song.outcome = Outcome::skipped;
            song.reason = song.output + " exists (-f replaces it)";
        }
    }
}
