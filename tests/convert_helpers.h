// Running conversions in memory-backed temporary files, so each test states only its song.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mtm_builder.h"

struct Conversion {
    std::vector<uint8_t> output;
    std::string console;
};

// Converts the bytes as the driver would after detection; the process ends on a refusal.
// Without capture the console text goes to standard output as it would for a user.
Conversion convert_bytes(const std::vector<uint8_t>& mtm, bool resample_large = false,
                         bool capture_console = true);

inline Conversion convert_song(const MtmSong& song, bool resample_large = false) {
    return convert_bytes(mtm_bytes(song), resample_large);
}

// Bytes that differ from chunk to chunk and page to page, so a byte taken from the wrong place
// shows.
std::vector<uint8_t> distinct_bytes(size_t length, uint32_t seed);

uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t offset);
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t offset);

// Byte offset of sample header s and pattern p, read back from the parapointers.
size_t sample_header_offset(const std::vector<uint8_t>& s3m, uint32_t sample);
size_t pattern_offset(const std::vector<uint8_t>& s3m, uint32_t pattern);
size_t sample_data_offset(const std::vector<uint8_t>& s3m, uint32_t sample);

std::vector<uint8_t> read_file(const std::string& path);

// Everything a descriptor gives until its writers are gone (a pseudo-terminal ends with EIO).
std::string read_until_end(int fd);

// The address space this process takes now, for setting a limit a little above it.
uint64_t virtual_memory_bytes();
