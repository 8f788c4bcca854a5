// libxmp's renderings for the judge by ear, whose envelopes and comparison (judge.h) are the
// same as libopenmpt's.
#pragma once

#include <cstdint>
#include <vector>

#include "judge.h"

// With `solo` set to a channel, every other channel is muted (libxmp keeps their tempo
// commands).
Rendering render_in_xmp(const std::vector<uint8_t>& module, int solo = ALL_CHANNELS);
