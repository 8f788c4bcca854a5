// Finding the songs on disk and where they and their outputs lie.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"
#include "song.h"
#include "workers.h"

// The songs under every PATH, in the order of the PATHs and, below a folder, of the names
// (byte order), each with its output and input size; names that options.excludes match are
// left out. A PATH that names no file or folder, and a folder that cannot be read, is a failed
// record with the reason. The folders are read on the workers, several at once.
std::vector<Song> find_songs(const BatchOptions& options, Workers& workers);

// Fills in where each song's input and output lie, and whether the output exists; on the
// workers, a few songs at a time.
void locate_songs(std::vector<Song>& songs, Workers& workers);
