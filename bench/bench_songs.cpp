/*
 * Builds the benchmark's songs in memory from a small seeded generator, so the same arguments give
 * the same song. The typical and big songs draw their samples first and then have add_patterns lay
 * out fresh tracks, which a callback fills cell by cell. Each draw advances the generator's state,
 * so adding, removing or reordering draws changes everything generated after it from that
 * generator. The other two songs are set up by hand to stress sample length, real or merely
 * declared.
 */
#include "bench_songs.h"

#include <string>

namespace {

// MTM effects that always become an S3M command (no jumps or breaks, so every order plays),
// and the extended effects (14, by the parameter's high nibble) that do.
constexpr uint8_t COMMAND_EFFECTS[] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 14, 15};
constexpr uint8_t EXTENDED = 14;
constexpr uint8_t COMMAND_EXTENDED[] = {1, 2, 5, 8, 9, 10, 11, 12, 13, 14};

// A linear congruential generator whose state wraps at 32 bits. The low bits of such a state
// repeat after short cycles, so next drops the lowest eight and yields 24-bit values.
struct Random {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // limit must not be zero; results run from 0 to limit - 1.
    uint32_t below(uint32_t limit) { return next() % limit; }
};

SongCell command_cell(Random& random, uint8_t sample_count) {
    SongCell cell;
    cell.note = static_cast<uint8_t>(13 + random.below(48));
    cell.instrument = static_cast<uint8_t>(1 + random.below(sample_count));
    cell.command = COMMAND_EFFECTS[random.below(sizeof COMMAND_EFFECTS)];
    // Speed/tempo 0 would stop playback; every other parameter is fine for every effect.
    cell.parameter = static_cast<uint8_t>(1 + random.below(255));
    if (cell.command == EXTENDED) {
        const uint8_t kind = COMMAND_EXTENDED[random.below(sizeof COMMAND_EXTENDED)];
        // The kind takes the high nibble and the random low nibble stays: kind 14 with parameter
        // 0x37 gives 0xE7.
        cell.parameter = static_cast<uint8_t>(kind << 4 | (cell.parameter & 15));
    }
    return cell;
}

std::vector<uint8_t> waveform(uint32_t length, uint32_t period, Random& random) {
    std::vector<uint8_t> data(length);
    for (uint32_t i = 0; i < length; ++i) {
        // Scales the place within the period to 0..255, a rising sawtooth: with period 64, byte 16
        // gives 64. The noise then flips only the lowest three bits.
        const uint32_t phase = (i % period) * 256 / period;
        data[i] = static_cast<uint8_t>((phase ^ (random.next() & 7)) & 0xFF);
    }
    return data;
}

SongSample make_sample(const std::string& name, uint32_t length, Random& random) {
    SongSample sample;
    sample.name = name;
    sample.data = waveform(length, 32 + random.below(200), random);
    sample.loop_start = length / 4;
    sample.loop_end = length;
    return sample;
}

// Replaces the song's patterns by `patterns` new ones, each channel on a track of its own that
// fill writes, and plays them once each in order.
template <typename Fill>
void add_patterns(MtmSong& song, uint32_t patterns, uint32_t channels, Fill fill) {
    // Tracks are not cleared, so numbering carries on after those the song already has.
    song.patterns.clear();
    song.orders.clear();
    for (uint32_t p = 0; p < patterns; ++p) {
        SongPattern pattern{};
        for (uint32_t c = 0; c < channels; ++c) {
            SongTrack track{};
            fill(track);
            song.tracks.push_back(track);
            // Taken after the push, so track numbers start at 1: the first track of an empty song
            // is 1.
            pattern[c] = static_cast<uint16_t>(song.tracks.size());
        }
        song.patterns.push_back(pattern);
        song.orders.push_back(static_cast<uint8_t>(p));
    }
}

}  // namespace

MtmSong make_typical_song(uint32_t seed) {
    constexpr uint32_t CHANNELS = 8;
    constexpr uint32_t PATTERNS = 32;
    constexpr uint8_t SAMPLES = 16;
    Random random{seed};
    MtmSong song;
    song.name = "typical " + std::to_string(seed);
    song.channel_count = CHANNELS;
    song.pan = amiga_pan();
    for (uint8_t s = 0; s < SAMPLES; ++s) {
        song.samples.push_back(make_sample("sample " + std::to_string(s), 9000, random));
    }
    add_patterns(song, PATTERNS, CHANNELS, [&](SongTrack& track) {
        // A note every other row or so, an effect on about half of those.
        for (SongCell& cell : track) {
            if (random.below(3) == 0) {
                cell = command_cell(random, SAMPLES);
                if (random.below(2) == 0) {
                    cell.command = 0;
                    cell.parameter = 0;
                }
            }
        }
    });
    return song;
}

MtmSong make_big_song(uint32_t sample_length) {
    Random random{63};
    // Sample bytes use up draws according to their length, so cells come from a second generator
    // to stay the same for every sample_length.
    Random cells{64};
    MtmSong song;
    song.name = "big";
    song.channel_count = 32;
    song.pan = amiga_pan();
    for (uint32_t s = 0; s < BIG_SONG_SAMPLE_COUNT; ++s) {
        song.samples.push_back(make_sample("big " + std::to_string(s), sample_length, random));
    }
    add_patterns(song, BIG_SONG_PATTERN_COUNT, 32, [&](SongTrack& track) {
        for (SongCell& cell : track) {
            cell = command_cell(cells, BIG_SONG_SAMPLE_COUNT);
        }
    });
    return song;
}

MtmSong make_long_sample_song(uint32_t sample_length) {
    Random random{7};
    MtmSong song;
    song.name = "long sample";
    song.samples.push_back(make_sample("long", sample_length, random));
    SongTrack track{};
    track[0] = SongCell{37, 1, 9, 0x80};
    song.tracks.push_back(track);
    song.patterns = {make_pattern({1})};
    return song;
}

MtmSong make_declared_song() {
    MtmSong song;
    song.name = "declared";
    for (uint32_t s = 0; s < 255; ++s) {
        SongSample sample;
        sample.name = "declared " + std::to_string(s);
        // data stays empty; only the declared length is large.
        sample.declared_length = DECLARED_SONG_SAMPLE_LENGTH;
        sample.loop_start = DECLARED_SONG_SAMPLE_LENGTH / 2;
        sample.loop_end = DECLARED_SONG_SAMPLE_LENGTH;
        song.samples.push_back(sample);
    }
    return song;
}
