// Writes a set of songs that exercise the converter's paths, for comparing two builds of it
// file for file: retrak_make_songs DIR
#include <cstdio>
#include <string>
#include <vector>

#include "demo_song.h"
#include "mtm_builder.h"

namespace {

struct NamedSong {
    std::string file_name;
    MtmSong song;
};

std::vector<uint8_t> ramp(size_t length, uint32_t seed) {
    std::vector<uint8_t> data(length);
    uint32_t state = seed;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>((i * 7 + (state >> 24)) & 0xFF);
    }
    return data;
}

// Every MTM command with a spread of parameters, and every extended sub-command.
MtmSong every_effect() {
    MtmSong song;
    song.name = "every effect";
    song.samples = {SongSample{"tone", ramp(2000, 1), {}, 100, 1900, -3, 50, 0}};
    SongTrack commands{};
    SongTrack extended{};
    for (int row = 0; row < 64; ++row) {
        const uint8_t command = static_cast<uint8_t>(row % 16);
        const uint8_t parameter = static_cast<uint8_t>(row * 37 + 5);
        commands[static_cast<size_t>(row)] =
            SongCell{static_cast<uint8_t>(row % 2 == 0 ? 24 + row / 2 : 0), 1, command, parameter};
        extended[static_cast<size_t>(row)] =
            SongCell{0, 0, 14, static_cast<uint8_t>((row % 16) << 4 | (row / 4))};
    }
    song.tracks = {commands, extended};
    song.patterns = {make_pattern({1, 2}), make_pattern({2, 1, 1})};
    song.orders = {0, 1, 0};
    return song;
}

// Samples past the 64000-byte limit, looped and not, with sample-offset commands to rescale.
MtmSong long_samples() {
    MtmSong song;
    song.name = "long samples";
    song.channel_count = 3;
    song.pan = amiga_pan();
    song.samples = {
        SongSample{"looped long", ramp(150000, 2), {}, 20000, 149000, 0, 64, 0},
        SongSample{"plain long", ramp(64001, 3), {}, 0, 0, 5, 33, 0},
        SongSample{"short", ramp(64000, 4), {}, 0, 64000, 0, 64, 0},
    };
    song.tracks = {
        make_track({{0, SongCell{36, 1, 9, 0x80}}, {8, SongCell{40, 1, 9, 0xFF}}}),
        make_track({{0, SongCell{36, 2, 9, 0x10}}, {32, SongCell{48, 3, 9, 0xF9}}}),
    };
    song.patterns = {make_pattern({1, 2, 1})};
    return song;
}

// All 32 channels, pattern entries past the track count, a lying sample count and orders past
// the 128 that S3M keeps.
MtmSong wide_and_odd() {
    MtmSong song;
    song.name = "wide and odd tables!";
    song.channel_count = 32;
    for (size_t i = 0; i < song.pan.size(); ++i) {
        song.pan[i] = static_cast<uint8_t>(i % 16);
    }
    song.samples = {SongSample{"a", ramp(333, 5), {}, 0, 0, 0, 64, 0},
                    SongSample{"b", ramp(17, 6), {}, 3, 12, 0, 70, 0}};
    song.tracks = {make_track({{0, SongCell{1, 1, 12, 0}}, {63, SongCell{95, 2, 12, 200}}})};
    SongPattern all{};
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<uint16_t>(i % 3 == 0 ? 1 : 40 + i);
    }
    song.patterns = {all, make_pattern({1})};
    song.orders.assign(128, 1);
    song.orders[0] = 0;
    song.last_order = 200;
    return song;
}

// A sample record that promises more data than the file holds: the rest converts as silence.
MtmSong cut_short() {
    MtmSong song = make_demo_song();
    song.name = "cut short";
    song.samples.back().declared_length =
        static_cast<uint32_t>(song.samples.back().data.size()) + 70000;
    return song;
}

// Nothing to play: no samples, no tracks.
MtmSong empty_song() {
    MtmSong song;
    song.name = "";
    song.patterns = {SongPattern{}};
    return song;
}

// Samples too long for S3M's 24-bit data pointers: refused, with byte counts past 32 bits. With
// shrinking it converts, and the third sample's data lies 4 GiB past the file's end, so it must
// read as silence; a seek that kept only 32 bits would land on the bytes actually there.
MtmSong unaddressable() {
    MtmSong song;
    song.name = "unaddressable";
    song.samples = {SongSample{"huge", {}, 0xFFFFFFF0u, 0, 0, 0, 64, 0},
                    SongSample{"to the 4 GiB mark", {}, 0x10u, 0, 0, 0, 64, 0},
                    SongSample{"after", ramp(64, 7), {}, 0, 0, 0, 64, 0}};
    song.tracks = {make_track({{0, SongCell{36, 3, 0, 0}}})};
    song.patterns = {make_pattern({1})};
    return song;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::vector<NamedSong> songs = {
        {"DEMO.MTM", make_demo_song()},  {"EFFECTS.MTM", every_effect()},
        {"LONG.V2.mtm", long_samples()}, {"wide.mtm", wide_and_odd()},
        {"CUT.MTM", cut_short()},        {"EMPTY", empty_song()},
        {"HUGE.MTM", unaddressable()},
    };
    for (const NamedSong& named : songs) {
        if (!write_mtm_file(std::string(argv[1]) + "/" + named.file_name, named.song)) {
            return 1;
        }
    }
    return 0;
}
