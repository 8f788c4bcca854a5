#include "round_trip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "mtm_builder.h"
#include "player_view.h"
#include "support/bytes.h"

namespace {

enum Known : unsigned {
    PANNING_DROPPED,
    EXTENDED_DROPPED,
    NOTE_CUT_AT_ZERO,
    SET_VOLUME_TO_COLUMN,
    ORDER_LIST_EVEN,
    CHANNEL_PAN_TO_SIDES,
    FINETUNE_NOT_CARRIED,
    SHRUNK_RATE,
    SHRUNK_OFFSET,
    SHRUNK_SAMPLE,
    BYTES_PAST_LOOP_END,
    SAMPLE_CUT_BY_FILE_END,
};

}  // namespace

const std::vector<KnownDifference> KNOWN_DIFFERENCES = {
    {"MTM 8xx panning shows nothing in the S3M",
     "8xx has no S3M counterpart and is dropped; libxmp reads 8xx and E8x alike, so an E8x "
     "kept as S8x is accepted as well"},
    {"MTM E0x, E3x, E4x, E6x, E7x, EFx show nothing in the S3M",
     "filter, glissando, waveforms, pattern loop and invert loop have no S3M command here"},
    {"MTM EC0 shows nothing in the S3M", "EC0 becomes SC0, which libxmp drops when loading"},
    {"MTM Cxx shows as the volume column min(xx, 64)",
     "set volume becomes a volume byte, never a command"},
    {"the S3M order list has one 0xFF more", "an odd number of orders is padded to an even one"},
    {"channel pan shows only left or right",
     "the 16 MTM pan positions become S3M left (0..8) or right (9..15) channels"},
    {"sample finetune is 0 in the S3M", "the MTM finetune is not carried; every rate is 8363"},
    {"with -r a long sample plays at a scaled rate", "c2 speed is 535232000 / L"},
    {"with -r a sample offset shows scaled", "Oxx is scaled by 64000 / L of the channel's sample"},
    {"with -r a long sample shows 64000 bytes and scaled loops",
     "data[i] = input[floor(i * L / 64000)], loop points times 64000 / L"},
    {"libxmp's copy differs just past a loop end",
     "libxmp rewrites the bytes after a loop end for its mixer; the file holds the input's"},
    {"a sample cut short by the end of the MTM file is longer in the S3M",
     "the stored length is kept and the missing bytes are written as zeros"},
};

namespace {

// An S3M command by its letter (0 = none) and parameter: the one vocabulary both sides are
// brought into before they are compared.
struct Command {
    char letter = 0;
    uint8_t parameter = 0;
    bool operator==(const Command&) const = default;
};

std::string describe(const Command& command) {
    if (command.letter == 0) {
        return "nothing";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%c%02X", command.letter, command.parameter);
    return text;
}

// MTM effect number and parameter as the translation tables turn them into an S3M command.
Command translate(uint8_t effect, uint8_t parameter) {
    const uint8_t x = parameter >> 4;
    const uint8_t y = parameter & 15;
    switch (effect) {
        case 0:
            return parameter == 0 ? Command{} : Command{'J', parameter};
        case 1:
            return {'F', parameter};
        case 2:
            return {'E', parameter};
        case 3:
            return {'G', parameter};
        case 4:
            return {'H', parameter};
        case 5:
            return {'L', parameter};
        case 6:
            return {'K', parameter};
        case 7:
            return {'R', parameter};
        case 9:
            return {'O', parameter};
        case 10:
            return {'D', parameter};
        case 11:
            return {'B', parameter};
        case 13:
            return {'C', parameter};
        case 15:
            return {parameter < 0x20 ? 'A' : 'T', parameter};
        case 14:
            switch (x) {
                case 1:
                    return {'F', static_cast<uint8_t>(0xF0 + y)};
                case 2:
                    return {'E', static_cast<uint8_t>(0xF0 + y)};
                case 5:
                    return {'S', static_cast<uint8_t>(0x20 + y)};
                case 8:
                    return {'S', static_cast<uint8_t>(0x80 + y)};
                case 9:
                    return {'Q', y};
                case 10:
                    return {'D', static_cast<uint8_t>(y * 16 + 15)};
                case 11:
                    return {'D', static_cast<uint8_t>(0xF0 + y)};
                case 12:
                case 13:
                case 14:
                    return {'S', parameter};
                default:
                    return {};
            }
        default:  // 8 panning, 12 set volume
            return {};
    }
}

// libxmp's own effect codes for an S3M file, learnt by loading converted songs, read back as
// S3M commands.
Command s3m_command_in_xmp(uint8_t code, uint8_t parameter) {
    switch (code) {
        case 0x00:
            return parameter == 0 ? Command{} : Command{'?', parameter};
        case 0x01:
            return {'F', parameter};
        case 0x02:
            return {'E', parameter};
        case 0x03:
            return {'G', parameter};
        case 0x04:
            return {'H', parameter};
        case 0x05:
            return {'L', parameter};
        case 0x06:
            return {'K', parameter};
        case 0x07:
            return {'R', parameter};
        case 0x08:  // S8y is held as a pan position y * 16
            return (parameter & 15) == 0 ? Command{'S', static_cast<uint8_t>(0x80 | parameter >> 4)}
                                         : Command{'?', parameter};
        case 0x09:
            return {'O', parameter};
        case 0x0A:
            return {'D', parameter};
        case 0x0B:
            return {'B', parameter};
        case 0x0D:
            return {'C', parameter};
        case 0x0E:  // S2y is moved onto the MOD finetune scale: E5 with y + 8
            if ((parameter >> 4) == 5) {
                return {'S', static_cast<uint8_t>(0x20 | ((parameter + 8) & 15))};
            }
            return {'S', parameter};
        case 0x1B:
            return {'Q', parameter};
        case 0xA3:
            return {'A', parameter};
        case 0xAB:
            return {'T', parameter};
        case 0xB4:
            return {'J', parameter};
        default:
            return {'?', code};
    }
}

// The few facts of the MTM file the players do not show as stored: the raw sample bytes, the
// lengths and the pan positions.
struct RawMtm {
    std::vector<uint32_t> lengths;
    std::vector<uint64_t> data_offsets;
    uint8_t pan[32] = {};
};

RawMtm read_raw_mtm(const std::vector<uint8_t>& mtm) {
    std::vector<uint8_t> header(66, 0);
    std::copy_n(mtm.begin(), std::min<size_t>(66, mtm.size()), header.begin());
    RawMtm raw;
    std::copy_n(header.begin() + 34, 32, raw.pan);
    const uint32_t samples = header[30];
    uint64_t offset = mtm_block_offsets(mtm).sample_data;
    for (uint32_t s = 0; s < samples; ++s) {
        uint8_t record[37] = {};
        const size_t at = 66 + 37 * s;
        for (size_t i = 0; i < 37 && at + i < mtm.size(); ++i) {
            record[i] = mtm[at + i];
        }
        raw.lengths.push_back(read_u32le(record + 22));
        raw.data_offsets.push_back(offset);
        offset += raw.lengths.back();
    }
    return raw;
}

// How far past a loop end libxmp's copy may differ from the file.
constexpr size_t LOOP_END_GUARD = 4;

uint8_t raw_byte(const std::vector<uint8_t>& file, uint64_t at) {
    return at < file.size() ? file[at] : 0;  // the converter reads a short file as zeros
}

uint8_t rescaled_offset(const RawMtm& raw, uint8_t parameter, uint32_t sample) {
    if (sample >= raw.lengths.size() || raw.lengths[sample] <= 64000) {
        return parameter;
    }
    return static_cast<uint8_t>(250ull * parameter / (raw.lengths[sample] >> 8));
}

std::string place(int pattern, int row, int channel) {
    return "pattern " + std::to_string(pattern) + " row " + std::to_string(row) + " channel " +
           std::to_string(channel);
}

struct Comparison {
    RoundTripReport& report;
    void differ(const std::string& where, const std::string& what, const std::string& mtm,
                const std::string& s3m) {
        // Enough to locate a fault; a broken song would otherwise print thousands of lines.
        if (report.differences.size() < 40) {
            report.differences.push_back(where + ": " + what + ": MTM shows " + mtm +
                                         ", S3M shows " + s3m);
        }
    }
    void known(Known which) { ++report.known_seen[which]; }
};

void compare_effect(Comparison& cmp, const std::string& where, const PlayerEvent& mtm,
                    const PlayerEvent& s3m, std::optional<uint8_t> shrunk_offset) {
    const Command actual = s3m_command_in_xmp(s3m.effect, s3m.parameter);
    if (mtm.effect == 0x08) {
        // libxmp shows 8xx and E8y alike: dropped, or kept as S8y when it can be one.
        const bool as_e8 = (mtm.parameter & 15) == 0 &&
                           actual == translate(14, static_cast<uint8_t>(0x80 | mtm.parameter >> 4));
        if (actual.letter == 0) {
            cmp.known(PANNING_DROPPED);
        } else if (!as_e8) {
            cmp.differ(where, "effect", "panning " + std::to_string(mtm.parameter),
                       describe(actual));
        }
        return;
    }
    if (mtm.effect > 15) {
        cmp.differ(where, "effect", "libxmp code " + std::to_string(mtm.effect), describe(actual));
        return;
    }
    Command expected = translate(mtm.effect, mtm.parameter);
    if (mtm.effect == 9 && shrunk_offset && *shrunk_offset != expected.parameter) {
        expected.parameter = *shrunk_offset;
        cmp.known(SHRUNK_OFFSET);
    }
    if (mtm.effect == 14 && expected.letter == 0) {
        cmp.known(EXTENDED_DROPPED);
    }
    if (expected == Command{'S', 0xC0} && actual.letter == 0) {
        cmp.known(NOTE_CUT_AT_ZERO);
        return;
    }
    if (!(expected == actual)) {
        char text[32];
        std::snprintf(text, sizeof text, "effect %X%02X (", mtm.effect, mtm.parameter);
        cmp.differ(where, "effect", text + describe(expected) + ")", describe(actual));
    }
}

void compare_patterns(Comparison& cmp, const XmpView& mtm, const XmpView& s3m, const RawMtm& raw,
                      bool shrunk) {
    if (mtm.patterns.size() != s3m.patterns.size()) {
        cmp.differ("song", "pattern count", std::to_string(mtm.patterns.size()),
                   std::to_string(s3m.patterns.size()));
        return;
    }
    const int channels = std::min({mtm.channels, s3m.channels, 32});
    for (size_t p = 0; p < mtm.patterns.size(); ++p) {
        const int rows = std::min(mtm.pattern_rows[p], s3m.pattern_rows[p]);
        if (mtm.pattern_rows[p] != s3m.pattern_rows[p]) {
            cmp.differ("pattern " + std::to_string(p), "rows", std::to_string(mtm.pattern_rows[p]),
                       std::to_string(s3m.pattern_rows[p]));
        }
        std::vector<uint32_t> last_instrument(static_cast<size_t>(channels), 0);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < channels; ++c) {
                const PlayerEvent& a = mtm.patterns[p][static_cast<size_t>(r * mtm.channels + c)];
                const PlayerEvent& b = s3m.patterns[p][static_cast<size_t>(r * s3m.channels + c)];
                const std::string where = place(static_cast<int>(p), r, c);
                if (a.note != b.note) {
                    cmp.differ(where, "note", std::to_string(a.note), std::to_string(b.note));
                }
                if (a.instrument != b.instrument) {
                    cmp.differ(where, "instrument", std::to_string(a.instrument),
                               std::to_string(b.instrument));
                }
                if (a.instrument != 0) {
                    last_instrument[static_cast<size_t>(c)] = a.instrument - 1u;
                }
                int expected_volume = a.volume;
                if (a.effect == 0x0C) {
                    expected_volume = std::min<int>(a.parameter, 64) + 1;
                    cmp.known(SET_VOLUME_TO_COLUMN);
                }
                if (expected_volume != b.volume) {
                    cmp.differ(where, "volume column",
                               a.effect == 0x0C ? "set volume " + std::to_string(a.parameter)
                                                : "volume " + std::to_string(a.volume),
                               "volume " + std::to_string(b.volume));
                }
                std::optional<uint8_t> offset;
                if (shrunk) {
                    offset = rescaled_offset(raw, a.parameter, last_instrument[size_t(c)]);
                }
                compare_effect(cmp, where, a, b, offset);
                if (a.effect2 != b.effect2 || a.parameter2 != b.parameter2) {
                    cmp.differ(where, "second effect",
                               std::to_string(a.effect2) + "/" + std::to_string(a.parameter2),
                               std::to_string(b.effect2) + "/" + std::to_string(b.parameter2));
                }
            }
        }
    }
}

void compare_samples(Comparison& cmp, const XmpView& mtm, const XmpView& s3m,
                     const std::vector<uint8_t>& mtm_file, const RawMtm& raw, bool shrunk) {
    if (mtm.samples.size() != s3m.samples.size()) {
        cmp.differ("song", "sample count", std::to_string(mtm.samples.size()),
                   std::to_string(s3m.samples.size()));
        return;
    }
    for (size_t s = 0; s < mtm.samples.size(); ++s) {
        const PlayerSample& a = mtm.samples[s];
        const PlayerSample& b = s3m.samples[s];
        const std::string where = "sample " + std::to_string(s + 1);
        const uint64_t length = s < raw.lengths.size() ? raw.lengths[s] : 0;
        const bool large = shrunk && length > 64000;
        auto scale = [&](uint64_t v) { return large ? v * 64000 / length : v; };
        uint64_t expected_length = large ? 64000 : a.length;
        if (!large && a.length < length) {
            const uint64_t end = (s < raw.data_offsets.size() ? raw.data_offsets[s] : 0) + length;
            if (end > mtm_file.size()) {
                expected_length = length;
                cmp.known(SAMPLE_CUT_BY_FILE_END);
            }
        }
        const uint64_t loop_start = scale(a.loop_start);
        const uint64_t loop_end = scale(a.loop_end);
        const bool loops = a.loops && loop_end > loop_start;
        if (large) {
            cmp.known(SHRUNK_SAMPLE);
        }
        if (b.length != expected_length) {
            cmp.differ(where, "length", std::to_string(a.length), std::to_string(b.length));
        }
        if (b.loops != loops || (loops && (b.loop_start != loop_start || b.loop_end != loop_end))) {
            cmp.differ(where, "loop",
                       std::to_string(a.loop_start) + ".." + std::to_string(a.loop_end) +
                           (a.loops ? " looping" : " not looping"),
                       std::to_string(b.loop_start) + ".." + std::to_string(b.loop_end) +
                           (b.loops ? " looping" : " not looping"));
        }
        if (a.volume != b.volume) {
            cmp.differ(where, "volume", std::to_string(a.volume), std::to_string(b.volume));
        }
        // The pitch: libxmp turns the rate into a transposition and finetune.
        if (large) {
            const double rate = 8363.0 * std::pow(2.0, (b.transpose + b.finetune / 128.0) / 12.0);
            const double wanted = static_cast<double>(535232000 / length);
            cmp.known(SHRUNK_RATE);
            if (std::abs(rate - wanted) > wanted * 0.002) {
                cmp.differ(where, "rate", std::to_string(wanted), std::to_string(rate));
            }
        } else if (b.transpose != 0 || b.finetune != 0) {
            cmp.differ(where, "rate", "8363 Hz",
                       "transpose " + std::to_string(b.transpose) + " finetune " +
                           std::to_string(b.finetune));
        } else if (a.finetune != 0 || a.transpose != 0) {
            cmp.known(FINETUNE_NOT_CARRIED);
        }
        // Data against the file's own bytes: libxmp's copy of the MTM side is not raw.
        const uint64_t begin = s < raw.data_offsets.size() ? raw.data_offsets[s] : 0;
        for (size_t i = 0; i < std::min<size_t>(b.data.size(), expected_length); ++i) {
            const uint64_t source = large ? i * length / 64000 : i;
            const uint8_t wanted = raw_byte(mtm_file, begin + source) ^ 0x80;
            if (b.data[i] != wanted && b.loops && i >= b.loop_end &&
                i < b.loop_end + LOOP_END_GUARD) {
                cmp.known(BYTES_PAST_LOOP_END);
            } else if (b.data[i] != wanted) {
                cmp.differ(where, "data byte " + std::to_string(i), std::to_string(wanted ^ 0x80),
                           std::to_string(b.data[i] ^ 0x80));
                break;
            }
        }
        if (b.data.size() != expected_length) {
            cmp.differ(where, "data bytes held", std::to_string(expected_length),
                       std::to_string(b.data.size()));
        }
    }
}

}  // namespace

RoundTripReport compare_in_xmp(const std::vector<uint8_t>& mtm_file,
                               const std::vector<uint8_t>& s3m_file, bool shrunk) {
    RoundTripReport report;
    report.known_seen.assign(KNOWN_DIFFERENCES.size(), 0);
    std::string message;
    const auto mtm = load_in_xmp(mtm_file, message);
    if (!mtm) {
        report.refusal = "MTM: " + message;
        return report;
    }
    const auto s3m = load_in_xmp(s3m_file, message);
    if (!s3m) {
        report.refusal = "S3M: " + message;
        return report;
    }
    Comparison cmp{report};
    const RawMtm raw = read_raw_mtm(mtm_file);

    std::vector<uint8_t> orders = mtm->orders;
    if (orders.size() % 2 != 0) {
        orders.push_back(0xFF);
        cmp.known(ORDER_LIST_EVEN);
    }
    if (orders != s3m->orders) {
        auto list = [](const std::vector<uint8_t>& v) {
            std::string text;
            for (uint8_t o : v) {
                text += (text.empty() ? "" : " ") + std::to_string(o);
            }
            return text;
        };
        cmp.differ("song", "order list", list(mtm->orders), list(s3m->orders));
    }
    if (std::min(mtm->channels, 32) != s3m->channels) {
        cmp.differ("song", "channel count", std::to_string(mtm->channels),
                   std::to_string(s3m->channels));
    }
    for (int c = 0; c < std::min({mtm->channels, s3m->channels, 32}); ++c) {
        // With the stereo bit set, libxmp places an S3M left channel at 0x30, a right one at 0xC0.
        const int side = raw.pan[c] > 8 ? 0xC0 : 0x30;
        if (s3m->channel_pan[size_t(c)] != side) {
            cmp.differ("channel " + std::to_string(c), "pan",
                       std::to_string(mtm->channel_pan[size_t(c)]),
                       std::to_string(s3m->channel_pan[size_t(c)]));
        } else if (mtm->channel_pan[size_t(c)] != side) {
            cmp.known(CHANNEL_PAN_TO_SIDES);
        }
    }
    compare_patterns(cmp, *mtm, *s3m, raw, shrunk);
    compare_samples(cmp, *mtm, *s3m, mtm_file, raw, shrunk);
    return report;
}

OpenmptSummary compare_in_openmpt(const std::vector<uint8_t>& mtm_file,
                                  const std::vector<uint8_t>& s3m_file) {
    OpenmptSummary summary;
    std::string message;
    const auto mtm = load_in_openmpt(mtm_file, message);
    if (!mtm) {
        summary.refusal = "MTM: " + message;
        return summary;
    }
    const auto s3m = load_in_openmpt(s3m_file, message);
    if (!s3m) {
        summary.refusal = "S3M: " + message;
        return summary;
    }
    auto check = [&](const char* what, int a, int b) {
        if (a != b) {
            summary.differences.push_back(std::string(what) + ": MTM " + std::to_string(a) +
                                          ", S3M " + std::to_string(b));
        }
    };
    check("orders", mtm->orders, s3m->orders);
    check("patterns", mtm->patterns, s3m->patterns);
    check("samples", mtm->samples, s3m->samples);
    check("channels", std::min(mtm->channels, 32), s3m->channels);
    summary.mtm_seconds = mtm->duration_seconds;
    summary.s3m_seconds = s3m->duration_seconds;
    return summary;
}
