// Converting from the first part of a song, with the copies of its samples left as pieces of
// the input: put back together, the output must be exactly what convert_buffer writes, and a
// song that needs more than it was given must say so rather than convert wrongly.
#include <gtest/gtest.h>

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
    std::vector<HeldRange> needed;  // what shrinking lacked
};

// From the first held bytes of the song and, when given, the stretches wanted, taken from it.
HeadConversion convert_from_head(const std::vector<uint8_t>& song, size_t held, bool shrink,
                                 const std::vector<HeldRange>& wanted = {}) {
    retrak::Options options;
    options.shrink_long_samples = shrink;
    HeadConversion conversion;
    std::vector<uint8_t> rest;
    std::vector<HeldRange> ranges = wanted;
    for (HeldRange& range : ranges) {
        range.data = song.data() + range.position;
    }
    conversion.result =
        convert_head_and_ranges("song.mtm", song.data(), held, song.size(), ranges, rest,
                                conversion.pieces, &conversion.needed, options);
    size_t taken = 0;
    for (const retrak::InputPiece& piece : conversion.pieces) {
        EXPECT_GE(piece.output_position, conversion.output.size());
        const size_t before = piece.output_position - conversion.output.size();
        EXPECT_LE(taken + before, rest.size());
        conversion.output.insert(conversion.output.end(), rest.begin() + taken,
                                 rest.begin() + taken + before);
        taken += before;
        EXPECT_LE(piece.input_position + piece.count, song.size());
        conversion.output.insert(conversion.output.end(), song.begin() + piece.input_position,
                                 song.begin() + piece.input_position + piece.count);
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
                uint64_t needed_bytes = 0;
                for (const HeldRange& range : head.needed) {
                    EXPECT_GE(range.position, first_sample) << what;
                    EXPECT_LE(range.position + range.count, song.bytes.size()) << what;
                    needed_bytes += range.count;
                }
                // Together with the copies of the samples it leaves alone, the whole sample
                // data the file holds.
                uint64_t copied_bytes = 0;
                for (const retrak::InputPiece& piece : all.pieces) {
                    copied_bytes += piece.count;
                }
                EXPECT_EQ(needed_bytes + copied_bytes, song.bytes.size() - first_sample) << what;
                const HeadConversion ranged =
                    convert_from_head(song.bytes, first_sample, shrink, head.needed);
                expect_same(ranged, whole, whole_output, what + ", held with the shrunk samples");
            }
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
