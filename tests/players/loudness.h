// The sound-level judge: a song rendered by a real player, as loudness over time, cut where the
// player moves from one order to the next, and two such renderings compared stretch by stretch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int RENDER_RATE = 8000;      // Hz; the envelope needs no more
constexpr int WINDOW_SAMPLES = 400;    // 50 ms
constexpr double LONGEST_SONG = 1200;  // seconds; a player that never ends is stopped there

// One uninterrupted stretch of play in one order: the RMS of each 50 ms window, full scale 1.
struct OrderStretch {
    int order = 0;  // position in the order list
    std::vector<double> rms;
};

struct Rendering {
    std::string refusal;  // set when the player would not load or play the file
    std::vector<OrderStretch> stretches;
    double seconds = 0;
};

// With `solo` set to a channel, every other channel is muted.
constexpr int ALL_CHANNELS = -1;
Rendering render_in_xmp(const std::vector<uint8_t>& module, int solo = ALL_CHANNELS);
Rendering render_in_openmpt(const std::vector<uint8_t>& module, int solo = ALL_CHANNELS);

// One channel alone as libopenmpt renders it in stereo: the power of each side over the song.
struct StereoBalance {
    std::string refusal;
    double left_power = 0;  // mean square, full scale 1
    double right_power = 0;
};
StereoBalance stereo_balance_in_openmpt(const std::vector<uint8_t>& module, int solo);
// Left over right in dB, held within +-limit: a side past the limit counts as that side alone.
double balance_db(const StereoBalance& balance, double limit);

// The frequency heard in each order position that plays for half a second or more, as
// libopenmpt renders the whole song, in order of play, from the rising zero crossings of the
// steady part of each stretch; 0 where there is too little to measure. For songs that play one
// steady tone per order.
constexpr int PITCH_RENDER_RATE = 48000;
std::vector<double> order_frequencies_in_openmpt(const std::vector<uint8_t>& module);

// A copy of an S3M file whose sample rates are multiplied by numerator / denominator.
std::vector<uint8_t> with_scaled_rates(const std::vector<uint8_t>& s3m, uint32_t numerator,
                                       uint32_t denominator);
// A copy of an S3M file whose loops end one byte earlier.
std::vector<uint8_t> with_loops_one_byte_shorter(const std::vector<uint8_t>& s3m);

// How one stretch of the converted song sounds against the same stretch of the MTM.
struct StretchVerdict {
    int order = 0;
    size_t stretch = 0;      // index in the play sequence
    double correlation = 1;  // of the two envelopes; 1 when both are too flat to tell
    double level_db = 0;     // S3M level over MTM level; 0 when both are near silence
};

struct SongVerdict {
    std::string structure;  // set when the two play different order sequences
    std::vector<StretchVerdict> stretches;
};

// Silence and flatness are judged against `reference`, an RMS level; 0 stands for the loudest
// stretch of the MTM rendering itself.
SongVerdict compare_renderings(const Rendering& mtm, const Rendering& s3m, double reference = 0);
// The RMS of the loudest stretch.
double loudest_stretch(const Rendering& rendering);
