// Converting from parts of a song held in memory, for a caller that keeps the song elsewhere
// (the web page): besides what retrak::convert_head takes, the stretches that -r shrinks from,
// so that a song with long samples need not be read whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "retrak.hpp"
#include "support/streams.h"

// As retrak::convert_head, with ranges held besides the first held bytes. A song that needs
// input past them ends with needs_whole_input set; when what it lacked was sample data that -r
// shrinks, needed (when given) lists what shrinking reads: every sample it shrinks whose data
// begins within the song, its position and declared length. Held too, as plain stretches (cut
// at the song's end) or as the 64000 bytes kept of each (shrunk ranges), they let it convert.
// Shrunk ranges without data leave their bytes to the caller, listed in picked_pieces: a caller
// still reading the samples converts the rest of the song meanwhile.
retrak::Result convert_head_and_ranges(const std::string& name, const uint8_t* data, size_t held,
                                       uint64_t size, const std::vector<HeldRange>& ranges,
                                       std::vector<uint8_t>& output,
                                       std::vector<retrak::InputPiece>& pieces,
                                       std::vector<HeldRange>* needed,
                                       const retrak::Options& options,
                                       std::vector<retrak::InputPiece>* picked_pieces = nullptr);

// The samples -r shrinks, as needed lists them, read from the song's header and sample records
// alone: for a caller that reads them before converting. Empty when those records lie past
// the first held bytes, or the song is not an MTM. samples_begin (when given and the records
// were read) receives where the first sample's data begins: a conversion needs the bytes
// before it held, and of the samples only what the list and the copies of the rest give.
std::vector<HeldRange> list_shrunk_samples(const uint8_t* data, size_t held, uint64_t size,
                                           uint64_t* samples_begin = nullptr);
