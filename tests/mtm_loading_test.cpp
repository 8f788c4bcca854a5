/*
 * Checks MTM loading through songs built in memory: each one is turned into file bytes, written to
 * a temporary file and run through the loader steps, after which the tests read the resulting
 * state. Track unpacking is tested directly on a hand-made buffer, and the summary line through a
 * whole conversion's console text.
 */
#include <gtest/gtest.h>

#include "convert_helpers.h"
#include "converter_state.h"
#include "mtm/mtm_loader.h"
#include "mtm/mtm_records.h"

namespace {

// Runs the loader steps in the constructor, so a test can inspect the state at once. The file
// stays open for as long as the object lives.
struct LoadedSong {
    ConverterState state;
    FILE* file = nullptr;
    explicit LoadedSong(const MtmSong& song) {
        const std::vector<uint8_t> bytes = mtm_bytes(song);
        file = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fflush(file);  // a file is read by position, past the stream
        state.input.file = file;
        // Each step receives only the state, so whatever it needs must have been put there by the
        // steps before it.
        load_mtm_header(state);
        allocate_sample_tables(state);
        load_sample_records(state);
        compute_sample_offsets(state);
        load_tracks(state);
        load_pattern_table(state);
    }
    // Closing a tmpfile also deletes it.
    ~LoadedSong() { std::fclose(file); }
};

TEST(UnpackTrack, SplitsThreeBytesIntoFourFields) {
    struct Case {
        uint8_t packed[3];
        TrackCell cell;
    };
    // The fields take 6, 6, 4 and 8 bits, high bits first. For 07 2C 40: note 0x07 >> 2 = 1,
    // instrument (3 << 4) | 2 = 50, command 0xC = 12, parameter 0x40 = 64.
    const Case cases[] = {
        {{0x07, 0x2C, 0x40}, {1, 50, 12, 64}},
        {{0xFF, 0xFF, 0xFF}, {63, 63, 15, 255}},
        {{0x00, 0x00, 0x00}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t track[192] = {};
        // Three bytes per row, so row 5 starts at byte 15.
        std::copy(c.packed, c.packed + 3, track + 5 * 3);
        TrackCell cells[64];
        unpack_track(track, cells);
        EXPECT_EQ(cells[5].note, c.cell.note);
        EXPECT_EQ(cells[5].instrument, c.cell.instrument);
        EXPECT_EQ(cells[5].command, c.cell.command);
        EXPECT_EQ(cells[5].parameter, c.cell.parameter);
        // The OR is zero only if all four fields are, so nothing spilled into the row before.
        EXPECT_EQ(cells[4].note | cells[4].instrument | cells[4].command | cells[4].parameter, 0);
    }
}

TEST(MtmLoading, TrackZeroIsEmptyAndFileTracksStartAtOne) {
    MtmSong song;
    song.tracks = {make_track({{0, {10, 1, 4, 0x22}}}), make_track({{63, {20, 2, 0, 0}}})};
    song.patterns = {make_pattern({1, 2, 0, 5000})};
    LoadedSong loaded(song);
    const TrackStore& tracks = loaded.state.tracks;
    EXPECT_EQ(pattern_cell(tracks, loaded.state.patterns, 0, 0, 0).note, 10);
    EXPECT_EQ(pattern_cell(tracks, loaded.state.patterns, 0, 1, 63).note, 20);
    // Track 0 and a track number beyond the store both play nothing.
    for (uint32_t channel : {2u, 3u}) {
        for (uint32_t row = 0; row < 64; ++row) {
            const TrackCell& cell = pattern_cell(tracks, loaded.state.patterns, 0, channel, row);
            EXPECT_EQ(cell.note | cell.instrument | cell.command | cell.parameter, 0);
        }
    }
}

TEST(MtmLoading, SampleDataOffsetsFollowTheBlocks) {
    MtmSong song;
    song.samples = {SongSample{"a", std::vector<uint8_t>(300, 1)}, SongSample{"empty", {}},
                    SongSample{"b", std::vector<uint8_t>(7, 2)}};
    song.samples.erase(song.samples.begin() + 1);  // two records, as in the worked example
    song.tracks.resize(3);
    song.patterns = {SongPattern{}, SongPattern{}};
    song.comment = std::string(10, 'c');
    LoadedSong loaded(song);
    // 66 header + 2 * 37 sample records + 128 orders + 3 * 192 tracks + 2 * 64 patterns + 10
    // comment = 982.
    EXPECT_EQ(loaded.state.sample_offsets[0], 982u);
    EXPECT_EQ(loaded.state.sample_offsets[1], 982u + 300);
}

TEST(MtmLoading, EmptySampleSharesThePositionOfTheNext) {
    MtmSong song;
    song.samples = {SongSample{"empty", {}}, SongSample{"b", std::vector<uint8_t>(7, 2)}};
    LoadedSong loaded(song);
    EXPECT_EQ(loaded.state.sample_offsets[0], loaded.state.sample_offsets[1]);
}

TEST(MtmLoading, RowsPerTrackDoesNotChangeTheTrackSize) {
    MtmSong song;
    song.rows_per_track = 32;
    // Row 40 lies beyond the declared 32 rows. With 96-byte tracks, the second would be read from
    // row 32 of the first.
    song.tracks = {make_track({{40, {5, 0, 0, 0}}}), make_track({{0, {6, 0, 0, 0}}})};
    song.patterns = {make_pattern({1, 2})};
    LoadedSong loaded(song);
    EXPECT_EQ(pattern_cell(loaded.state.tracks, loaded.state.patterns, 0, 0, 40).note, 5);
    EXPECT_EQ(pattern_cell(loaded.state.tracks, loaded.state.patterns, 0, 1, 0).note, 6);
}

TEST(SummaryLine, ShowsNameAndCounts) {
    MtmSong song;
    song.name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // cut to 20 bytes, no terminating zero
    song.samples = {SongSample{"s", {1}}};
    song.patterns = {SongPattern{}, SongPattern{}, SongPattern{}};
    // Five entries but three distinct patterns, so the two counts can't be confused.
    song.orders = {0, 1, 2, 1, 0};
    // Position 0 means the line must open the console text, not merely occur in it.
    EXPECT_EQ(convert_song(song).console.find("Reading Mtm: \"ABCDEFGHIJKLMNOPQRST\". 3 patterns, "
                                              "1 samples, 5 orders.\n"),
              0u);

    MtmSong unnamed;
    // The explicit length keeps the leading zero byte, which a plain literal would end at.
    unnamed.name = std::string("\0hidden", 7);
    EXPECT_EQ(convert_song(unnamed).console.find("Reading Mtm: \"\". 1 patterns, 0 samples, 1 "
                                                 "orders.\n"),
              0u);
}

}  // namespace
