// Converting the songs still to convert, several at a time, on the core library.
#pragma once

#include <vector>

#include "arguments.h"
#include "display.h"
#include "song.h"

// Creates the output folders the songs need, converts every song still to convert on up to
// options.jobs threads, and records each one's outcome. Shows the progress on display, and with
// options.verbose a line for each song as it ends.
void convert_songs(std::vector<Song>& songs, const BatchOptions& options, Display& display);
