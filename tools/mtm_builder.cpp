/*
 * Encodes a song description as the bytes of an MTM file, and finds the blocks of such a file
 * again. mtm_bytes writes header, sample records, orders, tracks, patterns, comment and sample
 * data in that order, and mtm_block_offsets repeats the same sums from the header, so a change of
 * layout must be made in both. The optional header fields replace only the stated values, while
 * the blocks follow the real contents; that is how a song can be made to disagree with its own
 * header.
 */
#include "mtm_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/bytes.h"

SongTrack make_track(std::initializer_list<std::pair<int, SongCell>> rows) {
    SongTrack track{};
    for (const auto& [row, cell] : rows) {
        // at() throws for a row outside 0 to 63; a negative row turns into a huge index and is
        // caught too. If a row is listed twice, the later cell wins.
        track.at(static_cast<size_t>(row)) = cell;
    }
    return track;
}

// Channels beyond the list keep track 0. The list must hold at most 32 entries, because its length
// alone bounds the copy.
SongPattern make_pattern(std::initializer_list<uint16_t> channel_tracks) {
    SongPattern pattern{};
    std::copy(channel_tracks.begin(), channel_tracks.end(), pattern.begin());
    return pattern;
}

std::array<uint8_t, 32> amiga_pan() {
    std::array<uint8_t, 32> pan{};
    for (size_t i = 0; i < pan.size(); ++i) {
        pan[i] = (i % 4 == 0 || i % 4 == 3) ? 3 : 12;
    }
    return pan;
}

namespace {

// data must not point into out, since the resize can move the storage before the copy.
void append(std::vector<uint8_t>& out, const void* data, size_t size) {
    // An empty vector may hand over a null pointer, which memcpy must not be given even for size
    // 0.
    if (size == 0) {
        return;
    }
    // resize + memcpy rather than insert: g++ 12 misreads the latter as an overflow at -O2.
    const size_t old_size = out.size();
    out.resize(old_size + size);
    std::memcpy(out.data() + old_size, data, size);
}

// Longer text is cut and shorter text is padded with zeros. Text that fills the width gets no
// terminating zero.
void append_text(std::vector<uint8_t>& out, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
}

void append_u16(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[2];
    put_u16le(bytes, value);
    append(out, bytes, 2);
}

void append_u32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    put_u32le(bytes, value);
    append(out, bytes, 4);
}

}  // namespace

std::vector<uint8_t> mtm_bytes(const MtmSong& song) {
    std::vector<uint8_t> out;
    const auto last_order = song.last_order.value_or(
        static_cast<uint8_t>(song.orders.empty() ? 0 : song.orders.size() - 1));
    // The header holds the last index, not a count, so 256 patterns still fit as 255. Testing for
    // an empty list keeps size() - 1 from wrapping; it gives 0, as one entry does.
    const auto last_pattern = song.last_pattern.value_or(
        static_cast<uint8_t>(song.patterns.empty() ? 0 : song.patterns.size() - 1));

    append(out, "MTM", 3);                      // 0 signature
    out.push_back(song.version);                // 3 version
    append_text(out, song.name, 20);            // 4 song name
    append_u16(out, song.track_count.value_or(  // 24 track count
                        static_cast<uint16_t>(song.tracks.size())));
    out.push_back(last_pattern);                                  // 26 last pattern
    out.push_back(last_order);                                    // 27 last order
    append_u16(out, static_cast<uint32_t>(song.comment.size()));  // 28 comment length
    out.push_back(song.sample_count.value_or(                     // 30 sample count
        static_cast<uint8_t>(song.samples.size())));
    out.push_back(0);                    // 31 attribute
    out.push_back(song.rows_per_track);  // 32 rows per track
    out.push_back(song.channel_count);   // 33 channel count
    append(out, song.pan.data(), 32);    // 34 pan positions

    for (const SongSample& sample : song.samples) {
        append_text(out, sample.name, 22);                // 0 name
        // Only the record carries the declared length. The data block below still gets data.size()
        // bytes, so a false length also misplaces the samples after it for a reader that adds
        // lengths up.
        append_u32(out, sample.declared_length.value_or(  // 22 length
                            static_cast<uint32_t>(sample.data.size())));
        append_u32(out, sample.loop_start);                    // 26 loop start
        append_u32(out, sample.loop_end);                      // 30 loop end
        out.push_back(static_cast<uint8_t>(sample.finetune));  // 34 finetune
        out.push_back(sample.volume);                          // 35 volume
        out.push_back(sample.attribute);                       // 36 attribute
    }

    // The block is 128 bytes whatever the song holds: missing orders become 0 and surplus ones are
    // cut.
    std::array<uint8_t, 128> order_list{};
    std::copy_n(song.orders.begin(), std::min<size_t>(song.orders.size(), 128), order_list.begin());
    append(out, order_list.data(), order_list.size());

    for (const SongTrack& track : song.tracks) {
        for (const SongCell& cell : track) {
            // Packs 6 bits of note, 6 of instrument, 4 of command and 8 of parameter into three
            // bytes; higher bits are dropped. Note 63, instrument 63, command 1, parameter 0xFF
            // becomes FF F1 FF.
            out.push_back(static_cast<uint8_t>((cell.note << 2) | ((cell.instrument >> 4) & 3)));
            out.push_back(
                static_cast<uint8_t>(((cell.instrument & 15) << 4) | (cell.command & 15)));
            out.push_back(cell.parameter);
        }
    }
    for (const SongPattern& pattern : song.patterns) {
        for (uint16_t track : pattern) {
            append_u16(out, track);
        }
    }
    append(out, song.comment.data(), song.comment.size());
    for (const SongSample& sample : song.samples) {
        append(out, sample.data.data(), sample.data.size());
    }
    return out;
}

bool write_mtm_file(const std::string& path, const MtmSong& song) {
    return write_mtm_file(path, mtm_bytes(song));
}

bool write_mtm_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose comes first in the test so that the file is closed even after a short write, and
    // because buffered bytes may fail to reach the disk only then.
    if (std::fclose(out) != 0 || !written) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

MtmBlockOffsets mtm_block_offsets(const std::vector<uint8_t>& file) {
    // A file shorter than the header is padded with zeros, so the reads below stay in range. An
    // empty file gives sample_data 258 and end 0: offsets can lie past the end.
    std::vector<uint8_t> header(file.begin(), file.begin() + std::min<size_t>(file.size(), 66));
    header.resize(66, 0);
    const uint64_t samples = header[30];
    const uint64_t tracks = read_u16le(&header[24]);
    const uint64_t patterns = uint64_t{header[26]} + 1;
    MtmBlockOffsets offsets{};
    offsets.samples = 66;
    offsets.orders = 66 + 37 * samples;
    offsets.tracks = offsets.orders + 128;
    // 192 is 64 rows of 3 bytes; rows_per_track does not change it.
    offsets.pattern_table = offsets.tracks + 192 * tracks;
    offsets.comment = offsets.pattern_table + 64 * patterns;
    offsets.sample_data = offsets.comment + read_u16le(&header[28]);
    offsets.end = file.size();
    return offsets;
}
