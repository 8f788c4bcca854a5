/*
 * Settles what happens to each song by rewriting its outcome and reason in the shared vector,
 * comparing songs through their place and identity strings. Repeats have to be dropped before
 * conflicts are marked, or a song listed twice would conflict with itself over its output. Marking
 * existing outputs comes after the conflicts, since a song already skipped takes no part in them.
 * The places can be freed only when both comparing steps are over.
 */
#include "plan.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

// Takes the sharers beyond the two that a reason already covers: 0 adds nothing, 1 gives " and 1
// other song", 2 gives " and 2 other songs".
std::string others_beyond(size_t count) {
    if (count == 0) {
        return "";
    }
    return " and " + std::to_string(count) + (count == 1 ? " other song" : " other songs");
}

// The first reason given stays, so the order of the passes in mark_conflicts sets which reason
// wins.
void give_reason(std::string& reason, const std::string& text) {
    if (reason.empty()) {
        reason = text;
    }
}

// A song's input and output, as drop_repeated_songs tells songs apart.
using PlacePair = std::pair<std::string_view, std::string_view>;

// The standard library has no hash for a pair. A plain XOR of the two hashes would give 0 for any
// pair of equal strings and ignore their order; the shifts and the sum avoid both.
struct PlacePairHash {
    size_t operator()(const PlacePair& pair) const {
        const size_t first = std::hash<std::string_view>()(pair.first);
        return first ^ (std::hash<std::string_view>()(pair.second) + 0x9e3779b9u + (first << 6) +
                        (first >> 2));
    }
};

}  // namespace

void drop_repeated_songs(std::vector<Song>& songs) {
    // Decided before any song moves: the keys are views of the songs' own strings.
    std::unordered_set<PlacePair, PlacePairHash> seen;
    seen.reserve(songs.size());
    std::vector<bool> repeated(songs.size(), false);
    bool any_repeated = false;
    for (size_t i = 0; i < songs.size(); ++i) {
        // emplace reports false when the pair is already there, so the first of equal songs is
        // kept. For A, B, A, C only the third is marked; C then moves to index 2 and the size
        // becomes 3.
        repeated[i] = !seen.emplace(songs[i].input_identity, songs[i].output_place).second;
        any_repeated = any_repeated || repeated[i];
    }
    if (!any_repeated) {
        return;
    }
    size_t kept = 0;
    for (size_t i = 0; i < songs.size(); ++i) {
        if (!repeated[i]) {
            // Skips moving a song onto itself, which could leave its strings with unspecified
            // contents.
            if (kept != i) {
                songs[kept] = std::move(songs[i]);
            }
            ++kept;
        }
    }
    songs.resize(kept);
}

// The maps hold views of the songs' strings, so no place may change while they live. Outcomes are
// written only in the last pass, from the reasons gathered before.
void mark_conflicts(std::vector<Song>& songs) {
    // The songs sharing an output, in their order: the first two are all a reason names.
    struct Sharing {
        size_t first = 0;
        size_t second = 0;
        size_t count = 0;
    };
    std::vector<size_t> taking_part;
    std::unordered_map<std::string_view, Sharing> by_output;
    std::unordered_map<std::string_view, size_t> by_input;
    by_output.reserve(songs.size());
    by_input.reserve(songs.size());
    for (size_t i = 0; i < songs.size(); ++i) {
        if (songs[i].outcome == Outcome::to_convert) {
            taking_part.push_back(i);
            Sharing& sharing = by_output[songs[i].output_place];
            if (sharing.count == 0) {
                sharing.first = i;
            } else if (sharing.count == 1) {
                sharing.second = i;
            }
            ++sharing.count;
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
        const Sharing& sharing = by_output.at(song.output_place);
        if (sharing.count > 1) {
            // The first sharer names the second and all others name the first. If songs 3, 5 and 8
            // share an output, 3 names 5, while 5 and 8 name 3, each adding one other song.
            const Song& other = songs[sharing.first == i ? sharing.second : sharing.first];
            const std::string shared =
                other.output == song.output
                    ? "its output " + song.output + " is also the output of " + other.input
                    : "its output " + song.output + " is the same file as " + other.output +
                          ", the output of " + other.input;
            give_reason(reasons[i], shared + others_beyond(sharing.count - 2));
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
        // Swapping with an empty temporary gives the memory back, where clear() would usually keep
        // the capacity.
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
        // Only songs still to convert are looked at, so a failure or conflict keeps its own
        // reason.
        if (song.outcome == Outcome::to_convert && song.output_exists) {
            song.outcome = Outcome::skipped;
            song.reason = song.output + " exists (-f replaces it)";
        }
    }
}
