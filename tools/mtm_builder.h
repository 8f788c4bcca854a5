// MTM songs described in a few lines of code and written out as file bytes: the test fixtures,
// the benchmark songs and the bundled demo are all built this way.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct SongCell {
    uint8_t note = 0;
    uint8_t instrument = 0;
    uint8_t command = 0;
    uint8_t parameter = 0;
};

using SongTrack = std::array<SongCell, 64>;
using SongPattern = std::array<uint16_t, 32>;  // track number per channel, 0 = empty track

struct SongSample {
    std::string name;
    std::vector<uint8_t> data;
    std::optional<uint32_t> declared_length;  // when the record should lie about the data
    uint32_t loop_start = 0;
    uint32_t loop_end = 0;
    int8_t finetune = 0;
    uint8_t volume = 64;
    uint8_t attribute = 0;
};

struct MtmSong {
    std::string name;  // up to 20 bytes; longer names are cut
    uint8_t version = 0x10;
    std::vector<SongSample> samples;
    std::vector<uint8_t> orders = {0};
    std::vector<SongTrack> tracks;
    std::vector<SongPattern> patterns = {SongPattern{}};
    uint8_t channel_count = 4;
    std::array<uint8_t, 32> pan = {};
    uint8_t rows_per_track = 64;
    std::string comment;

    // Header fields written instead of the ones the contents imply.
    std::optional<uint8_t> last_order;
    std::optional<uint8_t> last_pattern;
    std::optional<uint16_t> track_count;
    std::optional<uint8_t> sample_count;
};

// A track with the given rows filled and every other row empty.
SongTrack make_track(std::initializer_list<std::pair<int, SongCell>> rows);

// A pattern whose first channels play the given tracks.
SongPattern make_pattern(std::initializer_list<uint16_t> channel_tracks);

// Alternating pan: left, right, right, left ... as trackers lay out four-channel songs.
std::array<uint8_t, 32> amiga_pan();

std::vector<uint8_t> mtm_bytes(const MtmSong& song);

// Writes the song's bytes to a file; on failure says why on the error stream, returns false.
bool write_mtm_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool write_mtm_file(const std::string& path, const MtmSong& song);

// Byte offsets of the MTM blocks of a song, for tests that cut files at block boundaries.
struct MtmBlockOffsets {
    uint64_t samples, orders, tracks, pattern_table, comment, sample_data, end;
};
MtmBlockOffsets mtm_block_offsets(const std::vector<uint8_t>& file);
