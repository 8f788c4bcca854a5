// One small song for each kind of change a conversion reports, and one with none: the library,
// retrak, retrak-batch and the page are each checked against the same table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "retrak.hpp"

// The kind, whether it plays differently, the count, the first cell (-1 for a kind that is no
// cell's) and the sample: as the library reports it.
using ExpectedChange = retrak::Change;

struct ChangeSong {
    std::string name;  // the kind's name, or "none"; the file is NAME.mtm
    std::vector<uint8_t> bytes;
    bool shrink_long_samples;  // converted with -r
    std::vector<ExpectedChange> changes;
};

std::vector<ChangeSong> change_song_set();

// The table as JSON, for the page's and the npm module's tests: [{"name", "shrink",
// "changes": [{"kind", "name", "count", "pattern", "row", "channel", "sample",
// "playsDifferently"}]}].
std::string change_song_set_json(const std::vector<ChangeSong>& songs);
