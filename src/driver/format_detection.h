// Which module format the input holds, decided by signatures at fixed file positions.
#pragma once

#include <cstdint>
#include "support/streams.h"

using FormatId = uint8_t;
constexpr FormatId FORMAT_NONE = 0;
constexpr FormatId FORMAT_MTM = 1;

struct FormatEntry {
    char signature[5];  // at most 4 characters; the empty text matches every file
    int32_t file_offset;
    FormatId format_id;
};

// Scanned in order; the all-zero last row always matches and ends the table.
extern const FormatEntry known_formats[];

// Leaves the input position wherever the last test's read stopped.
FormatId detect_format(InputStream& input);
