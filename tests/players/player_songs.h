// The generated songs of the round trip, shown by name in test names and messages.
#pragma once

#include <ostream>

#include "song_set.h"

inline void PrintTo(const NamedSong& song, std::ostream* out) {
    *out << song.name;
}
