// Writes the shared song set and the few songs only a comparison of two builds needs (odd
// tables, no tracks, positions past 4 GiB, patterns past 1 MiB, long samples of uneven
// lengths), for comparing the builds file for file:
// retrak_make_songs DIR
// With --changes, one song for each kind of change a conversion reports, and changes.json, the
// table of what each reports: retrak_make_songs --changes DIR
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "change_songs.h"
#include "mtm_builder.h"
#include "song_set.h"

namespace {

std::vector<uint8_t> ramp(size_t length, uint32_t seed) {
    std::vector<uint8_t> data(length);
    uint32_t state = seed;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>((i * 7 + (state >> 24)) & 0xFF);
    }
    return data;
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

int write_change_songs(const std::string& dir) {
    const std::vector<ChangeSong> songs = change_song_set();
    for (const ChangeSong& song : songs) {
        if (!write_mtm_file(dir + "/" + song.name + ".mtm", song.bytes)) {
            return 1;
        }
    }
    const std::string json = change_song_set_json(songs);
    return write_mtm_file(dir + "/changes.json", std::vector<uint8_t>(json.begin(), json.end()))
               ? 0
               : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--changes") {
        return write_change_songs(argv[2]);
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [--changes] DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // File names of every form the driver meets: upper and lower case, two dots, none.
    for (const NamedSong& named : converter_song_set()) {
        const std::string file_name = named.name == "demo" ? "DEMO.MTM" : named.name + ".mtm";
        if (!write_mtm_file(dir + "/" + file_name, named.bytes)) {
            return 1;
        }
    }
    const std::pair<const char*, MtmSong> own_songs[] = {
        {"ODD.V2.MTM", wide_and_odd()},
        {"EMPTY", empty_song()},
        {"HUGE.MTM", unaddressable()},
        {"PAST1MIB.MTM", patterns_past_one_mib_song()},
        {"uneven.mtm", uneven_long_samples_song()},
    };
    for (const auto& [file_name, song] : own_songs) {
        if (!write_mtm_file(dir + "/" + file_name, song)) {
            return 1;
        }
    }
    if (!write_mtm_file(dir + "/cut_long.mtm", cut_in_long_sample_bytes())) {
        return 1;
    }
    return 0;
}
