// What the batch prints while it runs: whole lines on standard output or standard error, and,
// on a terminal, the progress line at the bottom of standard error, kept below the others.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "song.h"

struct Display {
    bool shows_progress = false;
    size_t width = 80;
    std::mutex mutex;
    std::string shown;  // the progress line now on the screen
};

// Prints a whole line (the line end is added) above the progress line.
void display_line(Display& display, FILE* stream, const std::string& line);

// The song as its lines show it: its names quoted where they hold control characters, and so
// wherever its reason has them (shown_name, shown_text). The report keeps the names exact.
Song shown_song(const Song& song);

void display_progress(Display& display, const std::string& line);

// Takes the progress line off the screen.
void display_clear(Display& display);
