// Deciding, before anything is written, what becomes of each song found: converted, skipped
// because its output exists, or held back because its output would be the same file as
// another song's output, or as another song.
#pragma once

#include <vector>

#include "song.h"

// Drops every song found a second time: the same input file to the same output, as when one
// PATH lies inside another. The first stays, in its place.
void drop_repeated_songs(std::vector<Song>& songs);

// Marks as conflicts all songs whose outputs are one file, and every song that is another's
// output (and that other song), each with the reason. Songs that already failed take no part.
void mark_conflicts(std::vector<Song>& songs);

// Marks as skipped every song still to convert whose output exists, unless force.
void mark_existing_outputs(std::vector<Song>& songs, bool force);

// Frees the places and identities once the plan is made, so that a large archive's list of
// songs holds only what the conversions and the report need.
void forget_places(std::vector<Song>& songs);
