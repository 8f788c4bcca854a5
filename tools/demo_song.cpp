/*
 * Composes a six-channel song in memory, with its samples computed by formula instead of loaded.
 * The wave functions shape amplitudes around zero and pass them through to_unsigned; the note and
 * effect helpers fill the cells of the tracks. The parts refer to each other by position: cells
 * name samples from 1, patterns name tracks from 1 with 0 as the empty track, and orders name
 * patterns from 0. Inserting into the middle of a list therefore shifts the references to what
 * follows.
 */
#include "demo_song.h"

#include <cmath>

namespace {

constexpr uint8_t SILENCE = 128;  // MTM sample data is unsigned 8-bit

// Effect numbers as MTM stores them.
enum : uint8_t {
    // Zero is also the default command of note(), so a plain note is an arpeggio with parameter 0,
    // which changes nothing. Otherwise the two halves are semitones above the note: 0x47 makes a
    // major chord, 0x37 a minor one.
    ARPEGGIO = 0,
    PORTA_UP = 1,
    PORTA_DOWN = 2,
    TONE_PORTA = 3,
    VIBRATO = 4,
    TONE_PORTA_VOLSLIDE = 5,
    VIBRATO_VOLSLIDE = 6,
    TREMOLO = 7,
    // The parameter counts steps of 256 bytes, so 0x04 starts the 3000-byte drum at byte 1024.
    SAMPLE_OFFSET = 9,
    VOLUME_SLIDE = 10,
    PATTERN_BREAK = 13,
    // The high half of the parameter picks the extended command and the low half is its value:
    // 0x93 retriggers, 0xC2 cuts the note.
    EXTENDED = 14,
    // One command sets both: values below 0x20 are a speed, higher ones a tempo. So 0x06 is speed
    // 6 and 0x7D is tempo 125.
    SPEED_TEMPO = 15,
    SET_VOLUME = 12,
};

// These are positions in song.samples counted from 1, so the two lists must keep the same order.
enum : uint8_t { LEAD = 1, BASS = 2, DRUM = 3, HIHAT = 4 };

// Amplitudes from -1 to 1 become 1 to 255 around the midpoint: 0.45 gives 185 and -0.45 gives 71.
uint8_t to_unsigned(double amplitude) {
    return static_cast<uint8_t>(std::lround(SILENCE + 127.0 * amplitude));
}

// The first half of each period is high, the rest low. The lead's 4096 bytes hold exactly 64
// periods of 64, so looping the whole sample joins without breaking the wave.
std::vector<uint8_t> square_wave(size_t length, size_t period) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) {
        data[i] = to_unsigned((i % period) < period / 2 ? 0.45 : -0.45);
    }
    return data;
}

std::vector<uint8_t> decaying_saw(size_t length, size_t period) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) {
        const double phase = static_cast<double>(i % period) / static_cast<double>(period);
        // Falls from 1 at the start to about 0.05 at the end, whatever the length.
        const double envelope = std::exp(-3.0 * static_cast<double>(i) / length);
        data[i] = to_unsigned((2.0 * phase - 1.0) * 0.8 * envelope);
    }
    return data;
}

std::vector<uint8_t> noise_burst(size_t length, double decay, uint32_t seed) {
    std::vector<uint8_t> data(length);
    uint32_t state = seed;
    for (size_t i = 0; i < length; ++i) {
        // The unsigned state wraps at 32 bits by design of the generator, so one seed gives one
        // sequence. The shift below drops the low 8 bits, which vary least in such a generator,
        // and scales the rest to -1 up to just under 1.
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / double(1 << 24) * 2.0 - 1.0;
        const double thump = std::sin(static_cast<double>(i) * 0.05) * 0.6;
        const double envelope = std::exp(-decay * static_cast<double>(i) / length);
        // The decay also selects the sound: below 8 the sine is mixed in, so the drum at 6 has a
        // thump and the hihat at 12 is noise alone.
        data[i] = to_unsigned((noise * 0.5 + thump * (decay < 8 ? 1.0 : 0.0)) * envelope);
    }
    return data;
}

SongCell note(uint8_t pitch, uint8_t instrument, uint8_t command = 0, uint8_t parameter = 0) {
    return SongCell{pitch, instrument, command, parameter};
}

// Pitch and instrument 0 mean none, so the effect works on what the channel is already playing.
SongCell effect(uint8_t command, uint8_t parameter) {
    return SongCell{0, 0, command, parameter};
}

// Notes counted as the MTM stores them; C in the middle of the range.
constexpr uint8_t C = 36, D = 38, E = 40, F = 41, G = 43, A = 45, B = 47;

}  // namespace

MtmSong make_demo_song() {
    MtmSong song;
    song.name = "ReTrak demo tune";
    song.channel_count = 6;
    song.pan = amiga_pan();
    song.comment = "Composed in code for the ReTrak test suite.";

    // The empty braces leave declared_length unset, so each record states the real size of its
    // data.
    song.samples = {
        SongSample{"square lead", square_wave(4096, 64), {}, 0, 4096, 0, 48, 0},
        SongSample{"saw bass", decaying_saw(6000, 128), {}, 0, 0, 0, 64, 0},
        SongSample{"noise drum", noise_burst(3000, 6.0, 7), {}, 0, 0, 0, 64, 0},
        SongSample{"hihat", noise_burst(900, 12.0, 99), {}, 0, 0, 0, 40, 0},
    };

    song.tracks = {
        // 1: tempo and speed, then a rest
        make_track({{0, effect(SPEED_TEMPO, 0x06)}, {1, effect(SPEED_TEMPO, 0x7D)}}),
        // 2: bass line
        make_track({{0, note(C - 12, BASS)},
                    {8, note(C - 12, BASS)},
                    {16, note(G - 24, BASS)},
                    {24, note(G - 24, BASS)},
                    {32, note(A - 24, BASS)},
                    {40, note(A - 24, BASS)},
                    {48, note(F - 24, BASS)},
                    {56, note(G - 24, BASS, PORTA_UP, 0x02)}}),
        // 3: drum with a sample offset and a retrigger
        make_track({{0, note(C, DRUM)},
                    {16, note(C, DRUM)},
                    {32, note(C, DRUM)},
                    {40, note(C, DRUM, SAMPLE_OFFSET, 0x04)},
                    {48, note(C, DRUM)},
                    {60, note(C, DRUM, EXTENDED, 0x93)}}),
        // 4: hihat, accents by set volume, one cut short
        make_track({{4, note(C + 12, HIHAT)},
                    {12, note(C + 12, HIHAT, SET_VOLUME, 0x20)},
                    {20, note(C + 12, HIHAT)},
                    {28, note(C + 12, HIHAT, SET_VOLUME, 0x20)},
                    {36, note(C + 12, HIHAT)},
                    {44, note(C + 12, HIHAT, EXTENDED, 0xC2)},
                    {52, note(C + 12, HIHAT)},
                    {60, note(C + 12, HIHAT, SET_VOLUME, 0x10)}}),
        // 5: lead melody with vibrato and slides
        make_track({{0, note(E, LEAD)},
                    {4, effect(VIBRATO, 0x44)},
                    {8, note(G, LEAD)},
                    {16, note(A, LEAD)},
                    {20, effect(PORTA_DOWN, 0x03)},
                    {24, note(G, LEAD)},
                    {32, note(E, LEAD)},
                    {36, effect(VOLUME_SLIDE, 0x02)},
                    {40, note(D, LEAD)},
                    {48, note(C, LEAD)},
                    {52, note(E, 0, TONE_PORTA, 0x08)},
                    {56, effect(TONE_PORTA, 0x00)},
                    {62, effect(SET_VOLUME, 0x00)}}),
        // 6: chords by arpeggio
        make_track({{0, note(C, LEAD, ARPEGGIO, 0x47)},
                    {16, note(G - 12, LEAD, ARPEGGIO, 0x47)},
                    {32, note(A - 12, LEAD, ARPEGGIO, 0x37)},
                    {48, note(F - 12, LEAD, ARPEGGIO, 0x47)}}),
        // 7: lead variation with fine moves, tremolo and combined slides; breaks early
        make_track({{0, note(G, LEAD, EXTENDED, 0x11)},
                    {4, effect(EXTENDED, 0x21)},
                    {8, note(A, LEAD, TREMOLO, 0x64)},
                    {16, note(B, LEAD, VIBRATO_VOLSLIDE, 0x01)},
                    {24, note(C + 12, LEAD, EXTENDED, 0xA4)},
                    {28, effect(EXTENDED, 0xB2)},
                    {32, note(G, LEAD, TONE_PORTA_VOLSLIDE, 0x10)},
                    {40, note(E, LEAD, EXTENDED, 0xD3)},
                    {47, effect(PATTERN_BREAK, 0x00)}}),
        // 8: a pattern delay and a tempo change for the last round
        make_track({{0, effect(SPEED_TEMPO, 0x90)},
                    {31, effect(EXTENDED, 0xE1)},
                    {63, effect(SPEED_TEMPO, 0x05)}}),
    };

    // Entries go by channel: the groove leaves channels 1 and 5 empty and uses channel 6 for the
    // tempo track.
    song.patterns = {
        make_pattern({0, 2, 3, 4, 0, 1}),  // groove
        make_pattern({5, 2, 3, 4, 6, 0}),  // melody over chords
        make_pattern({7, 2, 3, 4, 6, 8}),  // variation
    };
    // Plays the groove once, then melody and variation twice.
    song.orders = {0, 1, 2, 1, 2};
    return song;
}
