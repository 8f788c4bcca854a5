// Converting the songs still to convert, several at a time, on the core library.
#pragma once

#include <vector>

#include "arguments.h"
#include "display.h"
#include "song.h"
#include "workers.h"

// Creates the output folders the songs need, converts every song still to convert on the
// workers, and records each one's outcome. Shows the progress on display, and with
// options.verbose a line for each song as it ends.
// Once a song finds the output disk full, no more are started: the rest are not_started.
void convert_songs(std::vector<Song>& songs, const BatchOptions& options, Display& display,
                   Workers& workers);

// For a dry run: reads the start of every song still to convert and has the core say whether
// it would convert (format, size, a song cut short), marking those that would fail.
void check_songs(std::vector<Song>& songs, const BatchOptions& options);

// Whether a system error means the output disk has no room left (ENOSPC, EDQUOT).
bool is_disk_full(int system_error);
