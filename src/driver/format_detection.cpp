/*
 * Reads at each table row's offset as many bytes as its signature has and returns the format of
 * the first match, so row order decides.
 */
#include "driver/format_detection.h"

#include <cstring>

#include "support/streams.h"

const FormatEntry known_formats[] = {
    {"MTM", 0, FORMAT_MTM},
    {"", 0, FORMAT_NONE},
};

FormatId detect_format(InputStream& input) {
    for (const FormatEntry& entry : known_formats) {
        // Zero-filled, so the bytes read stay terminated for strcmp.
        char compare[sizeof entry.signature] = {};
        read_at(input, static_cast<uint64_t>(entry.file_offset), compare,
                std::strlen(entry.signature));
        if (std::strcmp(compare, entry.signature) == 0) {
            return entry.format_id;
        }
    }
    return FORMAT_NONE;
}
