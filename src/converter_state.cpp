#include "converter_state.h"

// The record is plain data; this unit keeps its header compiled on its own.
static_assert(sizeof(TrackCell) == 4, "a track cell is four bytes");
