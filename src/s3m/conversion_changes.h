// What a conversion writes otherwise than the MTM says: one tally per kind, each with the first
// place it happens. The kinds and their words are the library's (RETRAK_CHANGE_... in retrak.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "retrak.hpp"

constexpr uint32_t CHANGE_KIND_COUNT = RETRAK_CHANGE_CUT_SHORT;

// Indexed by kind; entry 0 is unused, so that a kind of 0 in a table means none. A tally's
// kind and whether it plays differently are filled when the tallies are listed.
struct ConversionChanges {
    retrak::Change tallies[CHANGE_KIND_COUNT + 1];
};

// One more cell of the kind; the place is kept when it comes before the first one noted, so the
// cells may be noted in any order.
void note_cell_change(ConversionChanges& changes, uint32_t kind, uint32_t pattern, uint32_t row,
                      uint32_t channel, uint32_t sample);

// count more of a kind that is no cell's (samples, bytes); sample is kept from the first call.
void note_change(ConversionChanges& changes, uint32_t kind, uint64_t count, uint32_t sample);

// The tallies that are not zero, in the order of the kinds.
std::vector<retrak::Change> list_changes(const ConversionChanges& changes);

// The kind's name ("pattern-loop"), nullptr for a kind there is none of.
const char* change_name(uint32_t kind);

// "3 pattern-loop cells (E6x) not written; MultiTracker plays none (first at pattern 2, row 0,
// channel 4)"; "" for a kind there is none of.
std::string describe_change(const retrak::Change& change);
