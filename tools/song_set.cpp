/*
 * Builds songs that push a converter to its limits: dense patterns, samples that are long or
 * declared longer than they are, every effect, odd loops, and full channel and sample counts. A
 * builder returns an MtmSong, or finished bytes where the file has to be cut after encoding.
 * converter_song_set encodes five of the songs and adds a shortened copy of the last; the
 * remaining public builders stand on their own. All contents come from arithmetic, so each call
 * yields the same song.
 */
#include "song_set.h"

#include "demo_song.h"
#include "mtm_builder.h"

namespace {

std::vector<uint8_t> wave(size_t length, unsigned seed) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) {
        // The i / 7 term keeps the data from repeating every 256 bytes, so bytes taken from a
        // wrong place can be told apart. Seed 1 starts 31, 35, 39.
        data[i] = static_cast<uint8_t>((i * (seed + 3) + i / 7 + seed * 31) & 0xFF);
    }
    return data;
}

SongCell cell(uint8_t note, uint8_t instrument, uint8_t command = 0, uint8_t parameter = 0) {
    return SongCell{note, instrument, command, parameter};
}

}  // namespace

MtmSong patterns_past_one_mib_song() {
    MtmSong song;
    SongTrack dense{};
    dense.fill(SongCell{63, 63, 1, 0xFF});
    song.tracks = {dense};
    SongPattern all_dense{};
    all_dense.fill(1);
    // One track shared by every pattern entry stands for 256 * 32 * 64 = 524288 filled cells,
    // while the file stays small. 256 patterns is also the most the header can state, as it keeps
    // the last index in one byte.
    song.patterns.assign(256, all_dense);
    return song;
}

MtmSong slow_to_write_song() {
    MtmSong song;
    // Sixteen real bytes under a declared length just 16 short of 4 GiB, so the file is tiny
    // although its record claims nearly the largest size the field can hold.
    song.samples = {SongSample{"long", std::vector<uint8_t>(16, 1), 0xFFFFFFF0}};
    return song;
}

MtmSong uneven_long_samples_song() {
    MtmSong song;
    song.name = "uneven long samples";
    std::vector<uint8_t> ramp(300007);
    for (size_t i = 0; i < ramp.size(); ++i) {
        // Without i / 251 the ramp would repeat every 256 bytes; with it, each byte differs by 1
        // or 2 from the one 256 places earlier.
        ramp[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    // 64001 is one byte over the limit that loops_song also tests. The last sample has five bytes
    // of the 0x100000 it declares, and being last it runs into the end of the file.
    song.samples = {SongSample{"short", std::vector<uint8_t>(300, 3)},
                    SongSample{"64001", std::vector<uint8_t>(ramp.begin(), ramp.begin() + 64001)},
                    SongSample{"300007", ramp},
                    SongSample{"1 MiB declared", {1, 2, 3, 4, 5}, 0x100000u}};
    song.tracks = {make_track({{0, SongCell{36, 3, 0, 0}}})};
    song.patterns = {make_pattern({1})};
    return song;
}

std::vector<uint8_t> cut_in_long_sample_bytes() {
    MtmSong song;
    song.name = "cut in a long sample";
    std::vector<uint8_t> ramp(300007);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<uint8_t>(i * 5 + i / 241);
    }
    song.samples = {SongSample{"300007", ramp},
                    SongSample{"64001", std::vector<uint8_t>(ramp.begin(), ramp.begin() + 64001)}};
    song.tracks = {make_track({{0, SongCell{36, 1, 0, 0}}, {8, SongCell{36, 2, 0, 0}}})};
    song.patterns = {make_pattern({1})};
    std::vector<uint8_t> bytes = mtm_bytes(song);
    // Removes the whole second sample and 200000 bytes of the first, leaving 100007 of its 300007.
    // This works because sample data is the last block; the header and records were already
    // encoded and still state the full lengths.
    bytes.resize(bytes.size() - 64001 - 200000);
    return bytes;
}

MtmSong sample_data_past_256_mib_song() {
    MtmSong song;
    // The first sample declares 256 MiB but has no data, so a reader that adds up lengths looks
    // for the second one far past the end of the file.
    song.samples = {{.name = "huge", .declared_length = 0x10000000},
                    {.name = "after", .data = {1}}};
    return song;
}

// Every effect with parameters at the edges of its ranges, every extended command with low,
// middle and high y, notes walking through all 63 pitches.
MtmSong every_effect_song() {
    MtmSong song;
    song.name = "every effect";
    song.channel_count = 4;
    song.pan = amiga_pan();
    song.samples = {SongSample{"one", wave(3000, 1), {}, 100, 2900},
                    SongSample{"two", wave(500, 2)}, SongSample{"three", wave(64, 3), {}, 0, 64}};
    static constexpr uint8_t PARAMETERS[] = {0x00, 0x01, 0x0F, 0x10, 0x1F, 0x20,
                                             0x40, 0x41, 0x7F, 0x80, 0xF0, 0xFF};
    std::vector<SongCell> cells;
    for (uint8_t command = 0; command < 16; ++command) {
        // Command 14 splits its parameter into a subcommand and a value, so the loop after this
        // one covers it with all 16 subcommands. That makes 15 * 12 + 16 * 5 = 260 cells.
        if (command == 14) {
            continue;
        }
        for (uint8_t parameter : PARAMETERS) {
            cells.push_back(cell(0, 0, command, parameter));
        }
    }
    for (uint8_t x = 0; x < 16; ++x) {
        for (uint8_t y : {0, 1, 7, 8, 15}) {
            cells.push_back(cell(0, 0, 14, static_cast<uint8_t>(x * 16 + y)));
        }
    }
    // Notes and instruments beside the effects, so each cell carries all its fields.
    for (size_t i = 0; i < cells.size(); ++i) {
        cells[i].note = static_cast<uint8_t>(1 + i % 63);
        // Every fifth cell has a note without an instrument; the others take the three samples in
        // turn.
        cells[i].instrument = static_cast<uint8_t>(i % 5 == 4 ? 0 : 1 + i % 3);
    }
    // The 260 cells fill four tracks and put the last 4 in a fifth, whose other rows stay empty.
    for (size_t first = 0; first < cells.size(); first += 64) {
        SongTrack track{};
        for (size_t r = 0; r < 64 && first + r < cells.size(); ++r) {
            track[r] = cells[first + r];
        }
        song.tracks.push_back(track);
    }
    // A track of bare cells: instrument without note, note without instrument, effect alone.
    song.tracks.push_back(make_track({{0, cell(0, 2)},
                                      {1, cell(30, 0)},
                                      {2, cell(0, 0, 12, 0)},
                                      {3, cell(0, 0, 12, 0x40)},
                                      {4, cell(0, 0, 12, 0xFF)},
                                      {63, cell(63, 3, 13, 0)}}));
    // Patterns number tracks from 1, since 0 is the empty track.
    const auto t = [](size_t i) { return static_cast<uint16_t>(i + 1); };
    const size_t tracks = song.tracks.size();
    // A new MtmSong already holds one empty pattern and one order, which would otherwise come
    // before the ones added here.
    song.patterns.clear();
    // Each pattern takes four tracks, and the remainder wraps round to the first ones: with six
    // tracks the second pattern is 5, 6, 1, 2.
    for (size_t first = 0; first < tracks; first += 4) {
        song.patterns.push_back(make_pattern(
            {t(first), t((first + 1) % tracks), t((first + 2) % tracks), t((first + 3) % tracks)}));
    }
    song.orders.clear();
    for (size_t p = 0; p < song.patterns.size(); ++p) {
        song.orders.push_back(static_cast<uint8_t>(p));
    }
    if (song.orders.size() % 2 == 0) {
        song.orders.push_back(0);  // an odd count
    }
    return song;
}

namespace {

// 32 channels, each pan position, 63 samples of every size class, all 63 pitches.
MtmSong wide_song() {
    MtmSong song;
    song.name = "thirty-two channels";
    song.channel_count = 32;
    for (size_t c = 0; c < 32; ++c) {
        song.pan[c] = static_cast<uint8_t>(c % 16);
    }
    // 63 is the highest number the 6-bit instrument field can hold.
    for (unsigned s = 0; s < 63; ++s) {
        SongSample sample{"sample " + std::to_string(s), wave(s % 7 == 0 ? 0 : 40 + 13 * s, s)};
        sample.volume = static_cast<uint8_t>(s % 65);
        sample.finetune = static_cast<int8_t>(s % 16 - 8);
        // Empty samples are skipped, as sample 7 would be, because their loop would start at 10
        // and end at 0.
        if (s % 3 == 1 && !sample.data.empty()) {
            sample.loop_start = 10;
            sample.loop_end = static_cast<uint32_t>(sample.data.size());
        }
        song.samples.push_back(sample);
    }
    for (unsigned c = 0; c < 32; ++c) {
        SongTrack track{};
        for (unsigned r = 0; r < 64; r += 2) {
            // r / 2 + c runs from 0 to 62, so the notes cover exactly 1 to 63. The instrument sum
            // goes up to 93 and wraps.
            track[r] = cell(static_cast<uint8_t>(1 + (r / 2 + c) % 63),
                            static_cast<uint8_t>(1 + (r + c) % 63), 10, 0x01);
        }
        song.tracks.push_back(track);
    }
    SongPattern all{};
    SongPattern shifted{};
    for (uint16_t c = 0; c < 32; ++c) {
        all[c] = static_cast<uint16_t>(c + 1);
        // The same tracks moved by five channels: channel 0 plays track 6 and channel 27 plays
        // track 1.
        shifted[c] = static_cast<uint16_t>((c + 5) % 32 + 1);
    }
    song.patterns = {all, shifted};
    song.orders = {0, 1, 1, 0};  // an even count
    return song;
}

// One channel and no samples at all: notes name instruments that do not exist.
MtmSong bare_song() {
    MtmSong song;
    song.name = "one channel";
    song.channel_count = 1;
    song.pan[0] = 7;
    for (uint8_t t = 0; t < 3; ++t) {
        SongTrack track{};
        for (uint8_t r = 0; r < 64; r += 4) {
            track[r] = cell(static_cast<uint8_t>(r / 2 + t + 1), 1, 15, uint8_t(3 + t));
        }
        song.tracks.push_back(track);
    }
    song.patterns = {make_pattern({1}), make_pattern({2}), make_pattern({3})};
    song.orders = {0, 1, 2, 1, 0};
    return song;
}

// Every kind of loop, empty samples, and samples around the 64000-byte limit, played with
// sample offsets so that -r has offsets to scale.
MtmSong loops_song() {
    MtmSong song;
    song.name = "loops and lengths";
    song.channel_count = 8;
    song.pan = amiga_pan();
    const auto d = wave(300, 5);
    // Loop ends are exclusive, so 10 to 15 is five bytes. The 15 in the instrument formula below
    // must match the number of samples here.
    song.samples = {
        SongSample{"empty", {}},
        SongSample{"past the end", d, {}, 10, 400},
        SongSample{"backwards", d, {}, 200, 50},
        SongSample{"one byte", d, {}, 10, 11},
        SongSample{"five bytes", d, {}, 10, 15},
        SongSample{"six bytes", d, {}, 10, 16},
        SongSample{"whole", d, {}, 0, 300},
        SongSample{"middle", d, {}, 50, 150},
        SongSample{"zero length loop", d, {}, 60, 60},
        SongSample{"empty with loop", {}, {}, 0, 10},
        SongSample{"exactly 64000", wave(64000, 6), {}, 100, 63000},
        SongSample{"64001", wave(64001, 7), {}, 0, 64001},
        SongSample{"128000", wave(128000, 8), {}, 1000, 100000},
        SongSample{"200000", wave(200000, 9), {}, 100000, 150000},
        SongSample{"loop shrinks away", wave(140000, 10), {}, 100, 102},
    };
    for (uint8_t c = 0; c < 8; ++c) {
        SongTrack track{};
        for (uint8_t r = 0; r < 60; r += 4) {
            // r / 4 runs from 0 to 14, so each track plays all 15 samples once, starting three
            // further on for each channel.
            const uint8_t instrument = static_cast<uint8_t>(1 + (r / 4 + c * 3) % 15);
            // Both halves of the parameter rise together, from 0x00 to 0xFF at a sum of 15; beyond
            // that the cast keeps the low byte, so 16 gives 0x10.
            track[r] = cell(static_cast<uint8_t>(25 + c), instrument, 9,
                            static_cast<uint8_t>(0x11 * (r / 4 + c)));
            // An offset with no instrument in its own cell uses the channel's last one.
            track[r + 2] = cell(0, 0, 9, 0xFF);
        }
        song.tracks.push_back(track);
    }
    song.patterns = {make_pattern({1, 2, 3, 4, 5, 6, 7, 8}),
                     make_pattern({8, 7, 6, 5, 4, 3, 2, 1})};
    song.orders = {1, 0};
    return song;
}

}  // namespace

std::vector<NamedSong> converter_song_set() {
    std::vector<NamedSong> songs = {
        {"demo", mtm_bytes(make_demo_song())}, {"every_effect", mtm_bytes(every_effect_song())},
        {"wide", mtm_bytes(wide_song())},      {"bare", mtm_bytes(bare_song())},
        {"loops", mtm_bytes(loops_song())},
    };
    // Cut in the middle of the last sample's data: the converter fills the rest with zeros.
    std::vector<uint8_t> truncated = songs.back().bytes;
    // Relies on loops being last in the list above and on its last sample having 140000 bytes, of
    // which half remain.
    truncated.resize(truncated.size() - 70000);
    songs.push_back({"truncated", truncated});
    return songs;
}
