// --verify: each converted song played as its MTM and as its S3M in libopenmpt and compared by
// ear, with the judge the test suite uses. Built only where libopenmpt is.
#pragma once

#include "song.h"

// Whether this build can judge songs.
bool verify_available();

// Reads the song's input and output and fills song.sound. A song past VERIFY_LIMIT bytes is
// not judged, so that each worker's memory stays within a few times that.
constexpr uint64_t VERIFY_LIMIT = 64ull * 1024 * 1024;
void verify_song(Song& song);
