/*
 * Plays modules through libopenmpt and measures what comes out, so that an MTM and the S3M made
 * from it can be judged by sound. For the main comparison, a render is cut into one stretch per
 * run of an order, each stretch into windows, and each window is reduced to its RMS; two such
 * envelopes are then compared for level and shape. Other measurements take the stereo balance or
 * the pitch of a tone in each order. Two helpers return altered copies of an S3M, leaving the
 * input untouched. A module that libopenmpt refuses is reported through a refusal text or an empty
 * or zero result.
 */
#include "judge.h"

#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_ext.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t S3M_SAMPLE_COUNT = 0x22;
// This offset and the next four count from the start of a sample header, while S3M_SAMPLE_COUNT
// counts from the start of the file. That is why S3M_C2_SPEED and S3M_ORDER_COUNT can both be
// 0x20.
constexpr size_t S3M_LOOP_BEGIN = 0x14;
constexpr size_t S3M_LOOP_END = 0x18;
constexpr size_t S3M_FLAGS = 0x1F;
constexpr size_t S3M_C2_SPEED = 0x20;
constexpr uint8_t S3M_LOOP_FLAG = 1;

// Nothing checks the bounds here: offset + 1 must lie inside bytes.
uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t read_u32le(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_u32le(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The S3M header's order count, then its instruments' parapointers after the orders.
constexpr size_t S3M_ORDER_COUNT = 0x20;
constexpr size_t S3M_PARAPOINTERS = 0x60;

// Samples count from 0. With 4 orders, sample 2 has its parapointer at 0x60 + 4 + 2 * 2 = 0x68; a
// value of 0x0010 there means 16 paragraphs of 16 bytes, so the header is at byte 256.
size_t sample_header_offset(const std::vector<uint8_t>& s3m, uint32_t sample) {
    return size_t{
               u16_at(s3m, S3M_PARAPOINTERS + u16_at(s3m, S3M_ORDER_COUNT) + 2 * size_t{sample})} *
           16;
}

// libopenmpt with nearest-neighbour resampling, one channel left sounding when `solo` names one.
struct OpenmptPlayer {
    // Owns the module. The player below is a view of the same object, valid as long as this one
    // is, and must not be destroyed by itself.
    openmpt_module_ext* extended = nullptr;
    openmpt_module* player = nullptr;
    // Empty when the module is ready to play. Callers test it before they touch player, which is
    // null after a failed load.
    std::string refusal;

    OpenmptPlayer(const std::vector<uint8_t>& module, int solo) {
        int error = 0;
        extended = openmpt_module_ext_create_from_memory(module.data(), module.size(),
                                                         openmpt_log_func_silent, nullptr, nullptr,
                                                         nullptr, &error, nullptr, nullptr);
        if (extended == nullptr) {
            refusal = "libopenmpt refuses it";
            return;
        }
        player = openmpt_module_ext_get_module(extended);
        openmpt_module_set_render_param(player, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH,
                                        1);
        if (solo == ALL_CHANNELS) {
            return;
        }
        openmpt_module_ext_interface_interactive interactive{};
        if (openmpt_module_ext_get_interface(extended, LIBOPENMPT_EXT_C_INTERFACE_INTERACTIVE,
                                             &interactive, sizeof interactive) == 0) {
            // The module is loaded at this point, and the constructor returns normally, so the
            // destructor still releases it.
            refusal = "libopenmpt cannot set a channel's volume";
            return;
        }
        // At volume 0 rather than muted: libopenmpt drops the tempo commands of muted channels,
        // and a solo would then play at another speed than the song.
        const int32_t channels = openmpt_module_get_num_channels(player);
        for (int32_t channel = 0; channel < channels; ++channel) {
            interactive.set_channel_volume(extended, channel, channel == solo ? 1.0 : 0.0);
        }
    }
    ~OpenmptPlayer() {
        if (extended != nullptr) {
            openmpt_module_ext_destroy(extended);
        }
    }
    // A copy would hold the same handle, and the module would be destroyed twice.
    OpenmptPlayer(const OpenmptPlayer&) = delete;
    OpenmptPlayer& operator=(const OpenmptPlayer&) = delete;
};

}  // namespace

// Stores the window's RMS only if it is at least half full: of 400 samples, 200 are enough and 199
// are dropped, since so short a rest would give an unsteady value. The same test keeps an empty
// window from dividing by zero.
void EnvelopeBuilder::close_window() {
    if (in_window * 2 >= WINDOW_SAMPLES && !rendering.stretches.empty()) {
        rendering.stretches.back().rms.push_back(std::sqrt(sum_of_squares / in_window));
    }
    sum_of_squares = 0;
    in_window = 0;
}

// A new stretch begins whenever the order differs from that of the last one, so an order played
// again later gets a second stretch, while one that repeats straight away continues its own.
void EnvelopeBuilder::add(int order, const int16_t* samples, size_t count) {
    if (rendering.stretches.empty() || rendering.stretches.back().order != order) {
        // Must come before the push: the unfinished window belongs to the order that just ended,
        // and close_window writes to the last stretch.
        close_window();
        rendering.stretches.push_back(OrderStretch{order, {}});
    }
    for (size_t i = 0; i < count; ++i) {
        const double value = samples[i] / 32768.0;
        sum_of_squares += value * value;
        if (++in_window == WINDOW_SAMPLES) {
            close_window();
        }
    }
    total_samples += static_cast<long>(count);
}

// Moves the rendering out, so the builder is spent after this call.
Rendering EnvelopeBuilder::finish() {
    close_window();
    rendering.seconds = static_cast<double>(total_samples) / RENDER_RATE;
    return std::move(rendering);
}

Rendering render_in_openmpt(const std::vector<uint8_t>& module) {
    OpenmptPlayer openmpt(module, ALL_CHANNELS);
    EnvelopeBuilder builder;
    builder.rendering.refusal = openmpt.refusal;
    // Small reads, so that each lands in the order it was played in.
    int16_t buffer[WINDOW_SAMPLES / 10];
    // A refused module skips the loop, and finish then returns the refusal with no stretches and
    // zero seconds. The sample limit ends songs that loop for ever.
    while (builder.rendering.refusal.empty() && builder.total_samples < LONGEST_SONG_SAMPLES) {
        const size_t count =
            openmpt_module_read_mono(openmpt.player, RENDER_RATE, std::size(buffer), buffer);
        if (count == 0) {
            break;
        }
        // The order is asked for after the read, so a block that crosses into a new order counts
        // wholly for one of them; at 40 samples, that shifts a boundary by 5 ms at most.
        builder.add(openmpt_module_get_current_order(openmpt.player), buffer, count);
    }
    return builder.finish();
}

StereoBalance stereo_balance_in_openmpt(const std::vector<uint8_t>& module, int solo, int rate) {
    OpenmptPlayer openmpt(module, solo);
    StereoBalance balance;
    balance.refusal = openmpt.refusal;
    if (!balance.refusal.empty()) {
        return balance;
    }
    int16_t left[1024], right[1024];
    long total = 0;
    const auto longest = static_cast<long>(LONGEST_SONG * rate);
    while (total < longest) {
        const size_t count =
            openmpt_module_read_stereo(openmpt.player, rate, std::size(left), left, right);
        if (count == 0) {
            break;
        }
        for (size_t i = 0; i < count; ++i) {
            balance.left_power += (left[i] / 32768.0) * (left[i] / 32768.0);
            balance.right_power += (right[i] / 32768.0) * (right[i] / 32768.0);
        }
        total += static_cast<long>(count);
    }
    // Turns the sums into mean power per sample, so that renders of different lengths or rates can
    // be compared.
    if (total > 0) {
        balance.left_power /= static_cast<double>(total);
        balance.right_power /= static_cast<double>(total);
    }
    balance.seconds = static_cast<double>(total) / rate;
    return balance;
}

int channels_in_openmpt(const std::vector<uint8_t>& module) {
    OpenmptPlayer openmpt(module, ALL_CHANNELS);
    return openmpt.refusal.empty() ? openmpt_module_get_num_channels(openmpt.player) : 0;
}

// Positive when the left side is louder: powers of 0.02 and 0.01 give about 3 dB. A silent side
// would make the ratio zero or infinite, so it yields the limit itself, negative whenever the left
// is silent.
double balance_db(const StereoBalance& balance, double limit) {
    if (balance.left_power <= 0 || balance.right_power <= 0) {
        return balance.left_power > 0 ? limit : -limit;
    }
    return std::clamp(10 * std::log10(balance.left_power / balance.right_power), -limit, limit);
}

namespace {

// The tone's frequency from the first and last rising zero crossings after its onset, each
// placed between two output samples by linear interpolation.
double tone_frequency(const std::vector<float>& samples) {
    const size_t onset = PITCH_RENDER_RATE / 10;  // the note's start, and a stretch's edge
    double first = -1, last = -1;
    unsigned crossings = 0;
    // Leaves out a tenth of a second at either end. Adding onset to i, rather than subtracting it
    // from the size, keeps a short input from wrapping round below zero.
    for (size_t i = onset + 1; i + onset < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // From -0.25 to 0.75 the fraction is -0.25 / -1 = 0.25, so the crossing lies a quarter
            // of a sample after i - 1.
            const double at = static_cast<double>(i - 1) +
                              samples[i - 1] / static_cast<double>(samples[i - 1] - samples[i]);
            if (first < 0) {
                first = at;
            }
            last = at;
            ++crossings;
        }
    }
    // Zero means that no frequency could be measured. Past this test last is greater than first,
    // so the division below is sound.
    if (crossings < 20) {
        return 0;
    }
    // Crossings enclose one period fewer than their number: 441 of them spread over exactly one
    // second make 440 Hz.
    return (crossings - 1) * PITCH_RENDER_RATE / (last - first);
}

}  // namespace

// Gives one frequency per stretch of at least half a second, in playing order. Shorter stretches
// leave no entry, so an index here is not an order number.
std::vector<double> order_frequencies_in_openmpt(const std::vector<uint8_t>& module) {
    OpenmptPlayer openmpt(module, ALL_CHANNELS);
    std::vector<double> frequencies;
    if (!openmpt.refusal.empty()) {
        return frequencies;
    }
    std::vector<float> stretch;
    int order = -1;
    float buffer[480];
    long total = 0;
    while (total < static_cast<long>(LONGEST_SONG * PITCH_RENDER_RATE)) {
        const size_t count = openmpt_module_read_float_mono(openmpt.player, PITCH_RENDER_RATE,
                                                            std::size(buffer), buffer);
        const int now = openmpt_module_get_current_order(openmpt.player);
        // A stretch is measured once the order changes or the player stops, before the new block
        // is added; the test on count lets the last order be measured too.
        if (count == 0 || now != order) {
            // What plays past the last order's end, for a moment, is no order's tone.
            if (order >= 0 && stretch.size() >= PITCH_RENDER_RATE / 2) {
                frequencies.push_back(tone_frequency(stretch));
            }
            stretch.clear();
            order = now;
        }
        if (count == 0) {
            break;
        }
        stretch.insert(stretch.end(), buffer, buffer + count);
        total += static_cast<long>(count);
    }
    return frequencies;
}

// The denominator must not be zero. Fractions are cut off: 8363 * 3 / 2 becomes 12544.
std::vector<uint8_t> with_scaled_rates(const std::vector<uint8_t>& s3m, uint32_t numerator,
                                       uint32_t denominator) {
    std::vector<uint8_t> copy = s3m;
    const uint32_t samples = u16_at(s3m, S3M_SAMPLE_COUNT);
    for (uint32_t s = 0; s < samples; ++s) {
        uint8_t* header = &copy[sample_header_offset(s3m, s)];
        // Held in 64 bits so that the product cannot overflow before the division: 50000 * 100000
        // is already past 32 bits.
        const uint64_t rate = read_u32le(header + S3M_C2_SPEED);
        put_u32le(header + S3M_C2_SPEED, static_cast<uint32_t>(rate * numerator / denominator));
    }
    return copy;
}

std::vector<uint8_t> with_loops_one_byte_shorter(const std::vector<uint8_t>& s3m) {
    std::vector<uint8_t> copy = s3m;
    const uint32_t samples = u16_at(s3m, S3M_SAMPLE_COUNT);
    for (uint32_t s = 0; s < samples; ++s) {
        uint8_t* header = &copy[sample_header_offset(s3m, s)];
        const uint32_t begin = read_u32le(header + S3M_LOOP_BEGIN);
        const uint32_t end = read_u32le(header + S3M_LOOP_END);
        // Only loops of two bytes or more are cut, so none becomes empty: 100 to 102 becomes 100
        // to 101, and 100 to 101 stays.
        if ((header[S3M_FLAGS] & S3M_LOOP_FLAG) != 0 && end > begin + 1) {
            put_u32le(header + S3M_LOOP_END, end - 1);
        }
    }
    return copy;
}

namespace {

double mean(const std::vector<double>& values, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += values[i];
    }
    return count == 0 ? 0 : sum / static_cast<double>(count);
}

double mean_square(const std::vector<double>& rms, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += rms[i] * rms[i];
    }
    return count == 0 ? 0 : sum / static_cast<double>(count);
}

}  // namespace

double loudest_stretch(const Rendering& rendering) {
    double loudest = 0;
    for (const OrderStretch& stretch : rendering.stretches) {
        loudest = std::max(loudest, std::sqrt(mean_square(stretch.rms, stretch.rms.size())));
    }
    return loudest;
}

// A positive reference replaces the MTM's own loudest stretch as the level that silence and
// flatness are measured against.
SongVerdict compare_renderings(const Rendering& mtm, const Rendering& s3m, double reference) {
    SongVerdict verdict;
    std::string mtm_orders, s3m_orders;
    for (const OrderStretch& stretch : mtm.stretches) {
        mtm_orders += ' ';
        mtm_orders += std::to_string(stretch.order);
    }
    for (const OrderStretch& stretch : s3m.stretches) {
        s3m_orders += ' ';
        s3m_orders += std::to_string(stretch.order);
    }
    // Past this test both renderings have the same number of stretches in the same order, which
    // lets the loop below index both with k. On a mismatch the verdict carries no stretches.
    if (mtm_orders != s3m_orders) {
        verdict.structure = "orders played: MTM" + mtm_orders + "; S3M" + s3m_orders;
        return verdict;
    }
    const double loudest = reference > 0 ? reference : loudest_stretch(mtm);
    // The factor is 10^(-40 / 20) = 0.01, so with a loudest stretch of 0.2, silence lies below
    // 0.002 and flat means a deviation of at most 0.004.
    const double silence = loudest * std::pow(10.0, SILENCE_DB / 20);
    const double flat = loudest * FLAT_SHARE;
    for (size_t k = 0; k < mtm.stretches.size(); ++k) {
        const std::vector<double>& a = mtm.stretches[k].rms;
        const std::vector<double>& b = s3m.stretches[k].rms;
        // Only the windows both have are compared, as the two stretches may differ in length.
        const size_t n = std::min(a.size(), b.size());
        StretchVerdict out;
        out.order = mtm.stretches[k].order;
        out.stretch = k;
        const double power_a = mean_square(a, n);
        const double power_b = mean_square(b, n);
        // One audible side is enough, so a stretch that is lost in only one rendering still shows
        // up as a level difference.
        if (std::sqrt(power_a) >= silence || std::sqrt(power_b) >= silence) {
            // Positive when the S3M is louder. The floor of 1e-20 keeps the logarithm finite for
            // digital silence: 0.1 against 0 comes to -190 dB, which is then clamped to -60.
            const double db = 10 * std::log10(std::max(power_b, 1e-20) / std::max(power_a, 1e-20));
            out.level_db = std::clamp(db, -LEVEL_LIMIT_DB, LEVEL_LIMIT_DB);
        }
        const double mean_a = mean(a, n);
        const double mean_b = mean(b, n);
        double covariance = 0, variance_a = 0, variance_b = 0;
        for (size_t i = 0; i < n; ++i) {
            covariance += (a[i] - mean_a) * (b[i] - mean_b);
            variance_a += (a[i] - mean_a) * (a[i] - mean_a);
            variance_b += (b[i] - mean_b) * (b[i] - mean_b);
        }
        const double deviation_a = n == 0 ? 0 : std::sqrt(variance_a / static_cast<double>(n));
        const double deviation_b = n == 0 ? 0 : std::sqrt(variance_b / static_cast<double>(n));
        // Both must be flat to count as alike; if just one is, the difference in shape is still
        // judged below.
        if (deviation_a <= flat && deviation_b <= flat) {
            out.correlation = 1;
        } else if (variance_a == 0 || variance_b == 0) {
            // A perfectly constant envelope against a moving one has no defined correlation, and
            // the formula below would divide by zero.
            out.correlation = 0;
        } else {
            // The sums are not divided by n, because it cancels out between numerator and
            // denominator.
            out.correlation = covariance / std::sqrt(variance_a * variance_b);
        }
        verdict.stretches.push_back(out);
    }
    return verdict;
}
