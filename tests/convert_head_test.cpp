// Converting from the first part of a song, with the copies of its samples left as pieces of
// the input: put back together, the output must be exactly what convert_buffer writes, and a
// song that needs more than it was given must say so rather than convert wrongly.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/head_conversion.h"
#include "retrak.hpp"
#include "song_set.h"

namespace {

struct HeadConversion {
    retrak::Result result;
    std::vector<uint8_t> output;  // with the pieces put back
    std::vector<retrak::InputPiece> pieces;
    std::vector<retrak::InputPiece> picked_pieces;
    std::vector<HeldRange> needed;  // what shrinking lacked
};

// What -r keeps of a sample whose data begins at position and declares length bytes: byte
// floor(i * length / 64000) for i below 64000, zero past the song's end.
std::vector<uint8_t> picked_bytes(const std::vector<uint8_t>& song, uint64_t position,
                                  uint64_t length) {
    std::vector<uint8_t> picked(64000);
    for (uint64_t i = 0; i < picked.size(); ++i) {
        const uint64_t at = position + i * length / 64000;
        picked[i] = at < song.size() ? song[at] : 0;
    }
    return picked;
}

// How the samples that -r shrinks are held besides the first part: their stretches of the
// file, their picked bytes, or neither, the caller putting its picked bytes in place itself.
enum class Held { Stretches, Picked, PickedByCaller };

// From the first held bytes of the song and, when given, the samples wanted (as needed lists
// them), taken from it as held says.
HeadConversion convert_from_head(const std::vector<uint8_t>& song, size_t held, bool shrink,
                                 const std::vector<HeldRange>& wanted = {},
                                 Held how = Held::Stretches) {
    retrak::Options options;
    options.shrink_long_samples = shrink;
    HeadConversion conversion;
    std::vector<uint8_t> rest;
    std::vector<HeldRange> ranges = wanted;
    std::vector<std::vector<uint8_t>> picks;
    picks.reserve(ranges.size());
    for (HeldRange& range : ranges) {
        if (how != Held::Stretches) {
            picks.push_back(picked_bytes(song, range.position, range.count));
            range.data = how == Held::Picked ? picks.back().data() : nullptr;
            range.shrunk = true;
        } else {
            range.count = std::min<uint64_t>(range.count, song.size() - range.position);
            range.data = song.data() + range.position;
        }
    }
    conversion.result = convert_head_and_ranges("song.mtm", song.data(), held, song.size(), ranges,
                                                rest, conversion.pieces, &conversion.needed,
                                                options, &conversion.picked_pieces);
    if (how != Held::PickedByCaller) {
        EXPECT_TRUE(conversion.picked_pieces.empty());
    }
    // Both kinds of piece, in the output's order: the file's bytes, or a range's picked ones.
    struct Placed {
        uint64_t output_position;
        const uint8_t* bytes;
        uint64_t count;
    };
    std::vector<Placed> placed;
    for (const retrak::InputPiece& piece : conversion.pieces) {
        EXPECT_LE(piece.input_position + piece.count, song.size());
        placed.push_back({piece.output_position, song.data() + piece.input_position, piece.count});
    }
    for (const retrak::InputPiece& piece : conversion.picked_pieces) {
        const auto range = std::find_if(ranges.begin(), ranges.end(), [&](const HeldRange& r) {
            return r.position == piece.input_position;
        });
        EXPECT_NE(range, ranges.end());
        EXPECT_EQ(piece.count, 64000u);
        if (range != ranges.end()) {
            placed.push_back({piece.output_position,
                              picks[static_cast<size_t>(range - ranges.begin())].data(),
                              piece.count});
        }
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.output_position < b.output_position;
    });
    size_t taken = 0;
    for (const Placed& piece : placed) {
        EXPECT_GE(piece.output_position, conversion.output.size());
        const size_t before = piece.output_position - conversion.output.size();
        EXPECT_LE(taken + before, rest.size());
        conversion.output.insert(conversion.output.end(), rest.begin() + taken,
                                 rest.begin() + taken + before);
        taken += before;
        conversion.output.insert(conversion.output.end(), piece.bytes, piece.bytes + piece.count);
    }
    conversion.output.insert(conversion.output.end(), rest.begin() + taken, rest.end());
    return conversion;
}

retrak::Result convert_whole(const std::vector<uint8_t>& song, bool shrink,
                             std::vector<uint8_t>& output) {
    retrak::Options options;
    options.shrink_long_samples = shrink;
    return retrak::convert_buffer("song.mtm", song.data(), song.size(), output, options);
}

void expect_same(const HeadConversion& head, const retrak::Result& whole,
                 const std::vector<uint8_t>& whole_output, const std::string& what) {
    EXPECT_FALSE(whole.needs_whole_input) << what;
    EXPECT_FALSE(head.result.needs_whole_input) << what;
    EXPECT_EQ(head.result.status, whole.status) << what;
    EXPECT_EQ(head.result.reason, whole.reason) << what;
    EXPECT_EQ(head.result.output_bytes, whole.output_bytes) << what;
    EXPECT_EQ(head.result.shrunk_samples, whole.shrunk_samples) << what;
    EXPECT_EQ(head.result.pattern_count, whole.pattern_count) << what;
    EXPECT_TRUE(head.output == whole_output) << what << ": the output differs";
}

// A file that ends before its last sample's data begins: that sample reads as silence.
NamedSong cut_before_last_sample() {
    MtmSong song;
    song.samples = {SongSample{"kept", std::vector<uint8_t>(100, 7)},
                    SongSample{"long, half there", std::vector<uint8_t>(70000, 9)},
                    SongSample{"gone", std::vector<uint8_t>(50, 5)}};
    song.tracks = {make_track({{0, SongCell{36, 3, 0, 0}}})};
    song.patterns = {make_pattern({1})};
    std::vector<uint8_t> bytes = mtm_bytes(song);
    bytes.resize(bytes.size() - 50 - 35000);
    return {"cut before its last sample", bytes};
}

// Every song of the set, both ways: given all of it, or everything up to its first sample's
// data, the pieces put back give convert_buffer's bytes; only a song that -r shrinks needs
// more, the data of the samples it shrinks and nothing else, and given that too it converts;
// given too little for its tracks, a song says so and only the whole song will do.
TEST(ConvertHead, PiecesPutBackGiveTheWholeConversion) {
    std::vector<NamedSong> songs = converter_song_set();
    songs.push_back(cut_before_last_sample());
    songs.push_back({"uneven long samples", mtm_bytes(uneven_long_samples_song())});
    for (const NamedSong& song : songs) {
        for (const bool shrink : {false, true}) {
            const std::string what = song.name + (shrink ? " -r" : "");
            std::vector<uint8_t> whole_output;
            const retrak::Result whole = convert_whole(song.bytes, shrink, whole_output);

            const HeadConversion all = convert_from_head(song.bytes, song.bytes.size(), shrink);
            expect_same(all, whole, whole_output, what + ", all held");
            if (all.pieces.empty()) {
                continue;
            }
            // Sample data comes last in an MTM file, the first sample's first.
            const size_t first_sample = all.pieces.front().input_position;
            const HeadConversion head = convert_from_head(song.bytes, first_sample, shrink);
            if (whole.shrunk_samples.empty()) {
                expect_same(head, whole, whole_output, what + ", held up to the samples");
            } else {
                EXPECT_TRUE(head.result.needs_whole_input) << what;
                EXPECT_TRUE(head.pieces.empty()) << what;
                // One entry for each shrunk sample that begins within the file, with the
                // length it declares; the header and sample records alone list the same.
                EXPECT_LE(head.needed.size(), whole.shrunk_samples.size()) << what;
                uint64_t samples_begin = 0;
                const std::vector<HeldRange> listed = list_shrunk_samples(
                    song.bytes.data(), first_sample, song.bytes.size(), &samples_begin);
                EXPECT_EQ(listed.size(), head.needed.size()) << what;
                for (size_t i = 0; i < listed.size() && i < head.needed.size(); ++i) {
                    EXPECT_EQ(listed[i].position, head.needed[i].position) << what;
                    EXPECT_EQ(listed[i].count, head.needed[i].count) << what;
                }
                // Held up to where the sample data begins, and no further, is enough.
                EXPECT_LE(samples_begin, first_sample) << what;
                expect_same(
                    convert_from_head(song.bytes, samples_begin, shrink, listed, Held::Picked),
                    whole, whole_output, what + ", held up to the sample data");
                uint64_t needed_bytes = 0;
                for (const HeldRange& range : head.needed) {
                    EXPECT_GE(range.position, first_sample) << what;
                    EXPECT_LT(range.position, song.bytes.size()) << what;
                    EXPECT_GT(range.count, 64000u) << what;
                    needed_bytes +=
                        std::min<uint64_t>(range.count, song.bytes.size() - range.position);
                }
                // Together with the copies of the samples it leaves alone, the whole sample
                // data the file holds.
                uint64_t copied_bytes = 0;
                for (const retrak::InputPiece& piece : all.pieces) {
                    copied_bytes += piece.count;
                }
                EXPECT_EQ(needed_bytes + copied_bytes, song.bytes.size() - first_sample) << what;
                for (const auto& [how, held_how] :
                     {std::pair{Held::Stretches, ", held with the shrunk samples"},
                      std::pair{Held::Picked, ", held with the shrunk samples picked"},
                      std::pair{Held::PickedByCaller, ", their picked bytes put in by hand"}}) {
                    const HeadConversion ranged =
                        convert_from_head(song.bytes, first_sample, shrink, head.needed, how);
                    expect_same(ranged, whole, whole_output, what + held_how);
                    EXPECT_EQ(ranged.picked_pieces.size(),
                              how == Held::PickedByCaller ? head.needed.size() : 0u)
                        << what << held_how;
                }
            }
            EXPECT_TRUE(list_shrunk_samples(song.bytes.data(), 66, song.bytes.size()).empty())
                << what;
            const HeadConversion header_only = convert_from_head(song.bytes, 66, shrink);
            EXPECT_TRUE(header_only.result.needs_whole_input) << what;
            EXPECT_EQ(header_only.result.status, 1) << what;
            EXPECT_TRUE(header_only.needed.empty()) << what;
        }
    }
}

// Refusals are the song's own, whatever part of it was given, and list no pieces.
TEST(ConvertHead, RefusalsAreConvertBuffersOwn) {
    const std::vector<uint8_t> not_mtm = {'M', 'T', 'X', 1, 2, 3};
    const std::vector<uint8_t> past_one_mib = mtm_bytes(patterns_past_one_mib_song());
    for (const auto* song : {&not_mtm, &past_one_mib}) {
        std::vector<uint8_t> whole_output;
        const retrak::Result whole = convert_whole(*song, false, whole_output);
        ASSERT_EQ(whole.status, 1);
        const HeadConversion head = convert_from_head(*song, song->size(), false);
        expect_same(head, whole, whole_output, whole.reason);
        EXPECT_TRUE(head.pieces.empty());
    }
}

}  // namespace
