// The judge by ear: a song rendered by a real player as loudness over time, cut where the
// player moves from one order to the next, and two such renderings compared stretch by stretch,
// with the bounds a conversion must keep and the differences between players that are
// understood. The test suite judges every song with it in two players; retrak-batch --verify
// judges an archive with it in libopenmpt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "figures.h"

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

// Collects the rendered samples of one player into 50 ms windows, starting a new stretch
// whenever the order changes. A last window shorter than half a window is dropped.
struct EnvelopeBuilder {
    Rendering rendering;
    double sum_of_squares = 0;
    int in_window = 0;
    long total_samples = 0;

    void close_window();
    void add(int order, const int16_t* samples, size_t count);
    Rendering finish();
};
constexpr long LONGEST_SONG_SAMPLES = static_cast<long>(LONGEST_SONG * RENDER_RATE);

constexpr int ALL_CHANNELS = -1;
Rendering render_in_openmpt(const std::vector<uint8_t>& module);

// One channel alone as libopenmpt renders it in stereo: the power of each side over the song.
// Every other channel plays at volume 0: muted, libopenmpt would drop their tempo commands as
// well.
struct StereoBalance {
    std::string refusal;
    double left_power = 0;  // mean square, full scale 1
    double right_power = 0;
    double seconds = 0;
};
StereoBalance stereo_balance_in_openmpt(const std::vector<uint8_t>& module, int solo,
                                        int rate = RENDER_RATE);
// Left over right in dB, held within +-limit: a side past the limit counts as that side alone.
double balance_db(const StereoBalance& balance, double limit);

// The frequency heard in each order position that plays for half a second or more, as
// libopenmpt renders the whole song, in order of play, from the rising zero crossings of the
// steady part of each stretch; 0 where there is too little to measure. For songs that play one
// steady tone per order.
constexpr int PITCH_RENDER_RATE = 48000;
std::vector<double> order_frequencies_in_openmpt(const std::vector<uint8_t>& module);

// How many channels libopenmpt plays the module with; 0 when it refuses it.
int channels_in_openmpt(const std::vector<uint8_t>& module);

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

// --- What a conversion must keep, and the differences that are understood -----------------

struct Bounds {
    double min_correlation;  // of the two envelopes of one stretch
    double max_level_db;     // the S3M's level against the MTM's, either way
};
extern const Bounds BOUNDS;
bool within(const StretchVerdict& stretch, const Bounds& bounds);

constexpr int MIX = -1;  // the whole song, every channel playing

// A difference that is understood, so the judge lets it pass within looser bounds of its own,
// measured as well: the player, the song, the channel, the order positions it covers, and why.
struct ExplainedDifference {
    const char* player;
    const char* song;
    int channel;
    int first_order;
    int last_order;
    Bounds bounds;
    const char* why;
};
extern const ExplainedDifference EXPLAINED_DIFFERENCES[];
extern const size_t EXPLAINED_DIFFERENCE_COUNT;

// The row that explains a stretch of that song (by its file name: "houzparti_i.mtm"), channel
// and order in that player; nullptr for none.
const ExplainedDifference* explanation(const std::string& player, const std::string& song,
                                       int channel, int order);

// Stereo: each channel alone keeps its left/right balance. libopenmpt places positions 0-15 a
// little apart in the two formats, and past SIDE_DB a channel is on that side alone.
constexpr double MAX_BALANCE_SHIFT_DB = 2;
constexpr double SIDE_DB = 20;
// Mean square below this on both sides: the channel plays nothing in the song.
constexpr double SILENT_POWER = 1e-10;
bool heard(const StereoBalance& balance);

// Why libopenmpt's MTM is not the song the S3M holds, "" when it is: libopenmpt applies
// MultiTracker's rule that a speed command resets the tempo to 125 and a tempo command the
// speed to 6, which one S3M command per cell cannot carry. Read from the MTM's tracks.
std::string openmpt_reading_differs(const std::vector<uint8_t>& mtm);

// --- One song, as retrak-batch --verify judges it ---------------------------------------------

// libopenmpt's verdict on a conversion: the mix, order by order, and each channel's balance.
struct SoundVerdict {
    enum Outcome { same, differs, not_judged } outcome = same;
    std::string reason;  // for not_judged: why
    // The worst stretch of the mix that no explained difference covers: its order and figures.
    int worst_order = -1;
    double correlation = 1;
    double level_db = 0;
    // The channel whose balance moved most, and by how much (dB, S3M over MTM).
    int balance_channel = -1;
    double balance_shift_db = 0;
    // For a difference the judge knows: what it is.
    std::string cause;
    unsigned stretches = 0;  // of the mix, judged
    double seconds = 0;      // how long the MTM plays
};

// The song's name picks the explained differences that are the collection's own.
SoundVerdict judge_conversion(const std::string& song, const std::vector<uint8_t>& mtm,
                              const std::vector<uint8_t>& s3m);
