// Songs generated for the player round trip: together they reach every MTM effect and
// extended command, 1 to 32 channels, 0 to 63 samples, every kind of loop, long samples and a
// file that ends early.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct NamedSong {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<NamedSong> generated_player_songs();

// Test names and messages show the song by its name, not as bytes.
inline void PrintTo(const NamedSong& song, std::ostream* out) {
    *out << song.name;
}
