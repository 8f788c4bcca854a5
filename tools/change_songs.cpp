/*
 * Builds small MTM songs in memory, each paired with the changes a conversion of it must report,
 * and turns that table into JSON. One two-pattern skeleton underlies every song; a case fills in
 * its cells, sometimes edits tracks or bytes afterwards, and states its expected kinds, counts and
 * first cells by hand. Nothing here runs a conversion, so a change to a cell has to be matched by
 * hand in the expectation beside it.
 */
#include "change_songs.h"

#include <utility>

#include "mtm_builder.h"
#include "retrak.h"

namespace {

// The parameter's high digit picks the extended command and the low digit is its value: 0xBE is
// extended command B with value 14.
constexpr uint8_t EXTENDED = 14;
// The expectations of the shrink cases rest on this length: -r has to shrink the sample, and an
// offset of 0x01 into it has to scale to 0.
constexpr uint32_t LONG_SAMPLE = 70000;

// Two patterns of two channels. The cells a case is about sit at pattern 1, row 3, channel 0
// and, first in the song, at pattern 0, row 10, channel 1. Sample 1 plays, sample 2 is empty,
// sample 3 (with shrink) is long enough for -r.
MtmSong base_song(SongCell early, SongCell late, bool long_sample,
                  std::initializer_list<std::pair<int, SongCell>> beside = {}) {
    MtmSong song;
    song.name = "changes";
    song.channel_count = 2;
    song.samples = {SongSample{"plain", std::vector<uint8_t>(64, 0x40)}, SongSample{"empty", {}}};
    if (long_sample) {
        song.samples.push_back(SongSample{"long", std::vector<uint8_t>(LONG_SAMPLE, 0x30)});
    }
    // These cells land in pattern 0, channel 0, away from the two cells a case counts.
    SongTrack first = make_track(beside);
    // Set after the track is made, so it replaces a row 0 entry in beside. It also puts instrument
    // 1 in force on this channel, which later cells without an instrument rely on.
    first[0] = SongCell{36, 1, 0, 0};
    SongTrack second = make_track({{10, early}});
    SongTrack third = make_track({{3, late}});
    song.tracks = {first, second, third};
    // Track numbers start at 1 and 0 is an empty track, so {3, 0} plays song.tracks[2] on channel
    // 0 and nothing on channel 1.
    song.patterns = {make_pattern({1, 2}), make_pattern({3, 0})};
    song.orders = {0, 1};
    return song;
}

// Fits only a pair of cells that both draw the same kind, tied to no sample: the count is 2, the
// first cell is the early one, the sample is 0.
ChangeSong effect_case(const char* name, SongCell early, SongCell late, uint32_t kind,
                       bool plays_differently) {
    return ChangeSong{name,
                      mtm_bytes(base_song(early, late, false)),
                      false,
                      {{kind, plays_differently, 2, 0, 10, 1, 0}}};
}

SongCell effect(uint8_t command, uint8_t parameter) {
    return SongCell{0, 0, command, parameter};
}

}  // namespace

std::vector<ChangeSong> change_song_set() {
    std::vector<ChangeSong> songs;
    // Cells written exactly, or rewritten so that they play what the MTM plays, and a long
    // sample that only -r would shrink.
    {
        // Two cells sit one step below a reported value: 0xDF here against 0xE0 in
        // capped-portamento, 0xBE against 0xBF in fine-volume-slide. The slide on sample 3 goes
        // unreported because shrinking is off.
        MtmSong song = base_song(effect(1, 0xDF), effect(EXTENDED, 0xBE), true,
                                 {{2, effect(10, 0x11)},
                                  {3, effect(EXTENDED, 0x85)},
                                  {4, SongCell{0, 2, 0, 0}},
                                  {5, SongCell{40, 3, 2, 0x10}},
                                  {6, effect(EXTENDED, 0xC0)}});
        songs.push_back(ChangeSong{"none", mtm_bytes(song), false, {}});
    }
    // A zero value counts too: 800 here, and E00, E30, E60 and EF0 in the cases below, each make
    // up one of the expected 2.
    songs.push_back(
        effect_case("panning", effect(8, 0x40), effect(8, 0x00), RETRAK_CHANGE_PANNING, false));
    songs.push_back(effect_case("filter", effect(EXTENDED, 0x01), effect(EXTENDED, 0x00),
                                RETRAK_CHANGE_FILTER, false));
    songs.push_back(effect_case("glissando", effect(EXTENDED, 0x31), effect(EXTENDED, 0x30),
                                RETRAK_CHANGE_GLISSANDO, false));
    songs.push_back(effect_case("vibrato-waveform", effect(EXTENDED, 0x42), effect(EXTENDED, 0x41),
                                RETRAK_CHANGE_VIBRATO_WAVEFORM, false));
    songs.push_back(effect_case("pattern-loop", effect(EXTENDED, 0x60), effect(EXTENDED, 0x62),
                                RETRAK_CHANGE_PATTERN_LOOP, false));
    songs.push_back(effect_case("tremolo-waveform", effect(EXTENDED, 0x71), effect(EXTENDED, 0x73),
                                RETRAK_CHANGE_TREMOLO_WAVEFORM, false));
    songs.push_back(effect_case("invert-loop", effect(EXTENDED, 0xF3), effect(EXTENDED, 0xF0),
                                RETRAK_CHANGE_INVERT_LOOP, false));
    songs.push_back(effect_case("fine-volume-slide", effect(EXTENDED, 0xBF), effect(EXTENDED, 0xBF),
                                RETRAK_CHANGE_FINE_VOLUME_SLIDE, true));
    // Both directions fall under one kind, so the slide up and the slide down add to a single
    // count.
    songs.push_back(effect_case("capped-portamento", effect(1, 0xE0), effect(2, 0xFF),
                                RETRAK_CHANGE_CAPPED_PORTAMENTO, true));
    {
        // An instrument alone, and one past the sample records, are left as they are.
        MtmSong song = base_song(SongCell{50, 2, 0, 0}, SongCell{40, 2, 12, 0x20}, false,
                                 {{5, SongCell{0, 2, 0, 0}}, {6, SongCell{40, 9, 0, 0}}});
        songs.push_back(ChangeSong{"empty-sample-note",
                                   mtm_bytes(song),
                                   false,
                                   {{RETRAK_CHANGE_EMPTY_SAMPLE_NOTE, false, 2, 0, 10, 1, 2}}});
    }
    // Belongs to a sample rather than a cell, hence the -1s. Each song below that is converted
    // with -r carries the long sample, so each expects this entry too.
    const ExpectedChange shrunk = {RETRAK_CHANGE_SHRUNK_SAMPLE, true, 1, -1, -1, -1, 3};
    songs.push_back(ChangeSong{
        "shrunk-sample", mtm_bytes(base_song(SongCell{36, 3, 0, 0}, {}, true)), true, {shrunk}});
    {
        // A slide on the plain sample, and one before any instrument of its pattern, are not
        // the shrunk sample's.
        MtmSong song = base_song(SongCell{36, 3, 1, 0x10}, SongCell{0, 0, 4, 0x44}, true,
                                 {{5, effect(2, 0x10)}});
        // Gives pattern 1 its own instrument 3, so the late cell at row 3, which names none,
        // counts as the second slide on the shrunk sample.
        song.tracks[2][0] = SongCell{40, 3, 0, 0};
        // Row 2 comes before the instrument 3 that row 10 brings to this channel, so it adds
        // nothing to the count of 2.
        song.tracks[1][2] = SongCell{0, 0, 3, 0x20};
        songs.push_back(
            ChangeSong{"slide-on-shrunk-sample",
                       mtm_bytes(song),
                       true,
                       {shrunk, {RETRAK_CHANGE_SLIDE_ON_SHRUNK, true, 2, 0, 10, 1, 3}}});
    }
    {
        // 901 on the 70000-byte sample scales to 0; 9A0 does not, nor 901 on the plain sample.
        MtmSong song = base_song(SongCell{36, 3, 9, 0x01}, SongCell{36, 3, 9, 0x01}, true,
                                 {{5, SongCell{36, 1, 9, 0x01}}, {6, SongCell{36, 3, 9, 0xA0}}});
        // Parameter 0x01 means byte 256, which falls below one 256-byte step once the sample
        // shrinks; 0xA0 means byte 40960 and stays well above it.
        songs.push_back(ChangeSong{"dropped-offset",
                                   mtm_bytes(song),
                                   true,
                                   {shrunk, {RETRAK_CHANGE_DROPPED_OFFSET, true, 2, 0, 10, 1, 3}}});
    }
    {
        std::vector<uint8_t> bytes = mtm_bytes(base_song({}, {}, false));
        // Sample data ends the file and sample 2 has none, so the cut leaves 24 of sample 1's 64
        // bytes. A long sample would take the cut instead, so this song has none. The expected
        // count, 40, is missing bytes, not cells.
        bytes.resize(bytes.size() - 40);  // into sample 1's 64 bytes
        songs.push_back(ChangeSong{
            "cut-short", bytes, false, {{RETRAK_CHANGE_CUT_SHORT, true, 40, -1, -1, -1, 0}}});
    }
    return songs;
}

// Names go in unescaped, so they must hold no quote, backslash or control character. An empty set
// still gives a valid, empty array.
std::string change_song_set_json(const std::vector<ChangeSong>& songs) {
    std::string json = "[\n";
    for (size_t i = 0; i < songs.size(); ++i) {
        const ChangeSong& song = songs[i];
        json += "  {\"name\": \"" + song.name +
                "\", \"shrink\": " + (song.shrink_long_samples ? "true" : "false") +
                ", \"changes\": [";
        for (size_t c = 0; c < song.changes.size(); ++c) {
            const ExpectedChange& change = song.changes[c];
            json += std::string(c == 0 ? "" : ", ") + "{\"kind\": " + std::to_string(change.kind) +
                    ", \"name\": \"" + retrak_change_name(change.kind) + "\"" +
                    ", \"count\": " + std::to_string(change.count) +
                    ", \"pattern\": " + std::to_string(change.pattern) +
                    ", \"row\": " + std::to_string(change.row) +
                    ", \"channel\": " + std::to_string(change.channel) +
                    ", \"sample\": " + std::to_string(change.sample) +
                    ", \"playsDifferently\": " + (change.plays_differently ? "true" : "false") +
                    "}";
        }
        json += std::string("]}") + (i + 1 < songs.size() ? ",\n" : "\n");
    }
    return json + "]\n";
}
