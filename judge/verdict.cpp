// The bounds a conversion keeps, the player differences that are understood, and one song's
// verdict in libopenmpt.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "judge.h"

// Set from the figures of every song of the set and the collection, under the mended
// translation and the former one. Mended, the stretches no row below explains stay at 0.90 or
// above and within 1.5 dB. In libxmp the songs of the collection stay at 0.95 and 0.3 dB; the
// generated songs at 0.98 and 0.3 dB. In libopenmpt: 0.95 and 0.3 dB, but for 0.90 and 1.5 dB
// in houzparti_i, beside its sample-offset quirk. Under the former translation the two faults
// fall to 0.81 (houzparti_i, order 0: the intro fades out instead of in) and to 0.41 with
// +6.3 dB (tribal_quest, channel 8, orders 24 and 25: the accents slide up instead of down).
const Bounds BOUNDS{MIN_CORRELATION, MAX_LEVEL_DB};

// clang-format off
const ExplainedDifference EXPLAINED_DIFFERENCES[] = {
    {"libxmp", "every_effect.mtm", 1, 0, 0, {0, 60},
     "a note with a tone portamento on a channel that has played nothing: libxmp leaves it "
     "silent in the MTM and starts it in the S3M"},
    {"libopenmpt", "loops.mtm", MIX, 0, 1, {0.5, 1.5},
     "sample offsets past a sample's end: libopenmpt reads them one way in an MTM and another "
     "in an S3M"},
    {"libopenmpt", "truncated.mtm", MIX, 0, 1, {0.5, 1.5},
     "the sample offsets past a sample's end of loops, whose song this is"},
    {"libopenmpt", "houzparti_i.mtm", MIX, 0, 44, {0.8, 2.5},
     "sample offsets without a note (904 on a held note): libopenmpt applies them in the MTM "
     "and ignores them in the S3M (with the song's 24 such cells cleared, its MTM changes in 14 "
     "of 46 stretches, its S3M in none, and the two agree)"},
};
// clang-format on
const size_t EXPLAINED_DIFFERENCE_COUNT = std::size(EXPLAINED_DIFFERENCES);

bool within(const StretchVerdict& stretch, const Bounds& bounds) {
    return stretch.correlation >= bounds.min_correlation &&
           std::abs(stretch.level_db) <= bounds.max_level_db;
}

const ExplainedDifference* explanation(const std::string& player, const std::string& song,
                                       int channel, int order) {
    for (const ExplainedDifference& row : EXPLAINED_DIFFERENCES) {
        if (player == row.player && song == row.song && row.channel == channel &&
            order >= row.first_order && order <= row.last_order) {
            return &row;
        }
    }
    return nullptr;
}

bool heard(const StereoBalance& balance) {
    return balance.left_power + balance.right_power > SILENT_POWER;
}

namespace {

// Where an MTM's fields and tracks lie: the header's counts, then 37 bytes a sample and the
// 128-byte order list before the tracks of 64 three-byte rows.
constexpr size_t MTM_TRACK_COUNT = 24;
constexpr size_t MTM_SAMPLE_COUNT = 30;
constexpr size_t MTM_HEADER = 66;
constexpr size_t MTM_SAMPLE_RECORD = 37;
constexpr size_t MTM_ORDER_LIST = 128;
constexpr size_t MTM_TRACK = 192;
constexpr uint8_t MTM_SPEED_OR_TEMPO = 0x0F;
constexpr uint8_t FIRST_TEMPO = 0x20;

}  // namespace

std::string openmpt_reading_differs(const std::vector<uint8_t>& mtm) {
    if (mtm.size() < MTM_HEADER) {
        return "";
    }
    const size_t tracks = mtm[MTM_TRACK_COUNT] | size_t{mtm[MTM_TRACK_COUNT + 1]} << 8;
    const size_t first = MTM_HEADER + MTM_SAMPLE_RECORD * mtm[MTM_SAMPLE_COUNT] + MTM_ORDER_LIST;
    bool speed = false, tempo = false, speed_not_6 = false, tempo_not_125 = false;
    for (size_t at = first; at + 3 <= mtm.size() && at < first + tracks * MTM_TRACK; at += 3) {
        const uint8_t command = mtm[at + 1] & 15;
        const uint8_t parameter = mtm[at + 2];
        if (command != MTM_SPEED_OR_TEMPO || parameter == 0) {
            continue;
        }
        if (parameter < FIRST_TEMPO) {
            speed = true;
            speed_not_6 = speed_not_6 || parameter != 6;
        } else {
            tempo = true;
            tempo_not_125 = tempo_not_125 || parameter != 125;
        }
    }
    if ((speed && tempo_not_125) || (tempo && speed_not_6)) {
        return "libopenmpt resets speed and tempo as MultiTracker does, which an S3M cannot say";
    }
    return "";
}

namespace {

// A solo that plays longer or shorter than the song is no solo of it.
constexpr double SOLO_LENGTH_TOLERANCE = 0.1;  // seconds
// Channels alone are rendered at a quarter of the mix's rate: a side's power needs no more.
constexpr int BALANCE_RATE = RENDER_RATE / 4;

void judge_mix(const std::string& song, const std::vector<uint8_t>& mtm,
               const std::vector<uint8_t>& heard_s3m, SoundVerdict& verdict) {
    const Rendering a = render_in_openmpt(mtm);
    const Rendering b = render_in_openmpt(heard_s3m);
    if (!a.refusal.empty() || !b.refusal.empty()) {
        verdict.outcome = SoundVerdict::not_judged;
        verdict.reason = a.refusal.empty() ? b.refusal + " (the S3M)" : a.refusal + " (the MTM)";
        return;
    }
    const SongVerdict compared = compare_renderings(a, b);
    if (!compared.structure.empty()) {
        verdict.outcome = SoundVerdict::differs;
        verdict.reason = compared.structure;
        return;
    }
    for (const StretchVerdict& stretch : compared.stretches) {
        ++verdict.stretches;
        if (within(stretch, BOUNDS)) {
            continue;
        }
        const ExplainedDifference* row = explanation("libopenmpt", song, MIX, stretch.order);
        if (row != nullptr && within(stretch, row->bounds)) {
            verdict.cause = row->why;
            continue;
        }
        // The worst: the lowest correlation, or the largest level difference at an equal one.
        const bool worse = verdict.outcome != SoundVerdict::differs ||
                           stretch.correlation < verdict.correlation ||
                           (stretch.correlation == verdict.correlation &&
                            std::abs(stretch.level_db) > std::abs(verdict.level_db));
        verdict.outcome = SoundVerdict::differs;
        if (worse) {
            verdict.worst_order = stretch.order;
            verdict.correlation = stretch.correlation;
            verdict.level_db = stretch.level_db;
        }
    }
}

void judge_balances(const std::vector<uint8_t>& mtm, const std::vector<uint8_t>& heard_s3m,
                    int channels, double seconds, SoundVerdict& verdict) {
    for (int channel = 0; channel < std::min(channels, 32); ++channel) {
        const StereoBalance a = stereo_balance_in_openmpt(mtm, channel, BALANCE_RATE);
        const StereoBalance b = stereo_balance_in_openmpt(heard_s3m, channel, BALANCE_RATE);
        if (!a.refusal.empty() || !b.refusal.empty()) {
            verdict.outcome = SoundVerdict::not_judged;
            verdict.reason = a.refusal + b.refusal;
            return;
        }
        if (std::abs(a.seconds - seconds) > SOLO_LENGTH_TOLERANCE) {
            verdict.outcome = SoundVerdict::not_judged;
            verdict.reason = "channel " + std::to_string(channel) + " alone plays for " +
                             std::to_string(a.seconds) + " s, the song " + std::to_string(seconds) +
                             " s";
            return;
        }
        if (!heard(a) && !heard(b)) {
            continue;
        }
        const double shift =
            heard(a) != heard(b) ? 2 * SIDE_DB : balance_db(b, SIDE_DB) - balance_db(a, SIDE_DB);
        if (std::abs(shift) > std::abs(verdict.balance_shift_db) || verdict.balance_channel < 0) {
            verdict.balance_channel = channel;
            verdict.balance_shift_db = shift;
        }
        if (std::abs(shift) > MAX_BALANCE_SHIFT_DB) {
            verdict.outcome = SoundVerdict::differs;
        }
    }
}

}  // namespace

SoundVerdict judge_conversion(const std::string& song, const std::vector<uint8_t>& mtm,
                              const std::vector<uint8_t>& s3m) {
    SoundVerdict verdict;
    const int channels = channels_in_openmpt(mtm);
    if (channels == 0) {
        verdict.outcome = SoundVerdict::not_judged;
        verdict.reason = "libopenmpt refuses the MTM";
        return verdict;
    }
    // libopenmpt ends MTM loops one byte early; the S3M it hears is made to do the same.
    const std::vector<uint8_t> heard_s3m = with_loops_one_byte_shorter(s3m);
    const std::string reading = openmpt_reading_differs(mtm);
    if (reading.empty()) {
        judge_mix(song, mtm, heard_s3m, verdict);
        if (verdict.outcome == SoundVerdict::not_judged) {
            return verdict;
        }
    } else {
        // The orders play at other speeds in the two: only the channels' places are compared.
        verdict.cause = reading;
    }
    // The song's length as the channels alone are rendered, each of which must last as long.
    const double seconds = stereo_balance_in_openmpt(mtm, ALL_CHANNELS, BALANCE_RATE).seconds;
    verdict.seconds = seconds;
    judge_balances(mtm, heard_s3m, channels, seconds, verdict);
    return verdict;
}
