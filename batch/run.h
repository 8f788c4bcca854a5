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

// For a dry run: has the core convert every song still to convert, on the workers, into
// nothing, marking those that would fail (format, size, a song cut short, an unreadable input).
void check_songs(std::vector<Song>& songs, const BatchOptions& options, Workers& workers);

// Whether a system error means the output disk has no room left (ENOSPC, EDQUOT).
bool is_disk_full(int system_error);
