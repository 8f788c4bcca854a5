// Finding the songs on disk and where they and their outputs lie.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"
#include "song.h"

// The songs under every PATH, in the order of the PATHs and, below a folder, of the names
// (byte order), each with its output and input size; names that options.excludes match are
// left out. A PATH that names no file or folder, and a folder that cannot be read, is a failed
// record with the reason.
std::vector<Song> find_songs(const BatchOptions& options);

// Fills in where each song's input and output lie, and whether the output exists.
void locate_songs(std::vector<Song>& songs);
