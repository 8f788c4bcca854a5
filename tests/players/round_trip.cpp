/*
 * Loads an MTM file and the S3M made from it in one player library and reports where they differ.
 * For libxmp, MTM effects are translated to the S3M command they should become, libxmp's codes for
 * the S3M are read back into the same letters, and the two are compared cell by cell. Cells of the
 * mended kinds are also compared by what they do when played, as strings built on both sides.
 * Differences that are expected are counted against KNOWN_DIFFERENCES instead of being reported.
 * The libopenmpt comparison covers counts and passes the durations on.
 */
#include "round_trip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "mtm_builder.h"
#include "player_view.h"
#include "s3m/effect_table.h"
#include "support/bytes.h"

namespace {

// These values index KNOWN_DIFFERENCES and known_seen, so the enumerators must stay in the order
// of the table's entries. Inserting one in the middle without its table row would count later
// differences under the wrong text.
enum Known : unsigned {
    PANNING_DROPPED,
    EXTENDED_DROPPED,
    SET_VOLUME_TO_COLUMN,
    ORDER_LIST_EVEN,
    SHRUNK_RATE,
    SHRUNK_OFFSET,
    SHRUNK_OFFSET_DROPPED,
    SHRUNK_SAMPLE,
    BYTES_PAST_LOOP_END,
    SAMPLE_CUT_BY_FILE_END,
    PORTAMENTO_CAPPED,
    FINE_SLIDE_DOWN_CAPPED,
    EMPTY_SAMPLE_NOTE_CUT,
};

}  // namespace

// The size of this table also sets the number of counters in a report. An entry added here needs
// its enumerator at the same position in Known, and a call to known() where the difference is
// recognised.
const std::vector<KnownDifference> KNOWN_DIFFERENCES = {
    {"MTM 8xx panning shows nothing in the S3M",
     "8xx has no S3M counterpart and is dropped; libxmp reads 8xx and E8x alike, so an E8x "
     "kept as S8x is accepted as well"},
    {"MTM E0x, E3x, E4x, E6x, E7x, EFx show nothing in the S3M",
     "filter, glissando, waveforms, pattern loop and invert loop have no S3M command here"},
    {"MTM Cxx shows as the volume column min(xx, 64)",
     "set volume becomes a volume byte, never a command"},
    {"the S3M order list has one 0xFF more", "an odd number of orders is padded to an even one"},
    {"with -r a long sample plays at a scaled rate",
     "c2 speed is the finetune's rate times 64000 / L"},
    {"with -r a sample offset shows scaled", "Oxx is scaled by 64000 / L of the channel's sample"},
    {"with -r a sample offset within the first step shows nothing",
     "an offset scaled to 0 would be O00, which repeats the last offset; the note starts the "
     "sample instead"},
    {"with -r a long sample shows 64000 bytes and scaled loops",
     "data[i] = input[floor(i * L / 64000)], loop points times 64000 / L"},
    {"libxmp's copy differs just past a loop end",
     "libxmp rewrites the bytes after a loop end for its mixer; the file holds the input's"},
    {"a sample cut short by the end of the MTM file is longer in the S3M",
     "the stored length is kept and the missing bytes are written as zeros"},
    {"MTM 1xx or 2xx from E0 up slides by DF per tick",
     "S3M reads E0 and above as fine slides; DF is the largest ordinary slide"},
    {"MTM EBF slides down by 14, not 15",
     "S3M reads DFF as a fine slide up; DFE is the largest fine slide down"},
    {"a note on an empty sample shows as a note cut",
     "players stop the channel there in the MTM; some let the note before ring on in an S3M"},
};

namespace {

// An S3M command by its letter (0 = none) and parameter: the one vocabulary both sides are
// brought into before they are compared.
struct Command {
    // Besides S3M letters, '?' marks a libxmp code with no reading here. translate() does not
    // produce it, so such a command cannot equal an expected one and shows up as a difference.
    char letter = 0;
    uint8_t parameter = 0;
    // Both fields count, so "no command" has to be written as Command{} with parameter 0; a
    // leftover parameter beside letter 0 would compare as different.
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

// A volume slide whose two nibbles are both set slides up in MTM: the high nibble wins.
uint8_t mtm_slide(uint8_t parameter) {
    // 4A becomes 40, while 0F has no high nibble and stays 0F. Without this, S3M would read 4A as
    // a slide down by A.
    return (parameter >> 4) != 0 ? static_cast<uint8_t>(parameter & 0xF0) : parameter;
}

// MTM effect number and parameter as the translation turns them into an S3M command: the
// translation tables, with the cells S3M would play as another action mended.
Command translate(uint8_t effect, uint8_t parameter) {
    const uint8_t x = parameter >> 4;
    const uint8_t y = parameter & 15;
    // 1F1 becomes FDF and 2E0 becomes EDF, because from E0 up S3M takes the parameter as a fine or
    // extra fine slide. DF itself passes unchanged.
    const uint8_t capped = parameter >= 0xE0 ? 0xDF : parameter;
    switch (effect) {
        case 0:
            return parameter == 0 ? Command{} : Command{'J', parameter};
        case 1:
            return parameter == 0 ? Command{} : Command{'F', capped};
        case 2:
            return parameter == 0 ? Command{} : Command{'E', capped};
        case 3:
            return {'G', parameter};
        case 4:
            return {'H', parameter};
        case 5:
            // 500 slides no volume but keeps the portamento running. L00 would repeat the last
            // volume slide, so G00 stands for it; 600 becomes H00 for the same reason.
            return parameter == 0 ? Command{'G', 0} : Command{'L', mtm_slide(parameter)};
        case 6:
            return parameter == 0 ? Command{'H', 0} : Command{'K', mtm_slide(parameter)};
        case 7:
            return {'R', parameter};
        case 9:
            return {'O', parameter};
        case 10:
            return parameter == 0 ? Command{} : Command{'D', mtm_slide(parameter)};
        case 11:
            return {'B', parameter};
        case 13:
            return {'C', parameter};
        case 15:
            // One MTM effect covers both speed and tempo, split at 20 hex: F1F gives A1F and F20
            // gives T20.
            return {parameter < 0x20 ? 'A' : 'T', parameter};
        case 14:
            switch (x) {
                case 1:
                    return y == 0 ? Command{} : Command{'F', static_cast<uint8_t>(0xF0 + y)};
                case 2:
                    return y == 0 ? Command{} : Command{'E', static_cast<uint8_t>(0xF0 + y)};
                case 5:
                    // MTM's finetune is a signed nibble around 0, S3M's scale has its middle at 8.
                    // E50 gives S28, E5F (-1) gives S27 and E58 (-8) gives S20.
                    return {'S', static_cast<uint8_t>(0x20 + ((y + 8) & 15))};
                case 8:
                    return {'S', static_cast<uint8_t>(0x80 + y)};
                case 9:
                    return y == 0 ? Command{} : Command{'Q', y};
                case 10:
                    // The fine slide up carries its amount in the high nibble with F below it: EA3
                    // gives D3F, and EAF gives DFF.
                    return y == 0 ? Command{} : Command{'D', static_cast<uint8_t>(y * 16 + 15)};
                case 11:
                    // The fine slide down has F in the high nibble: EB3 gives DF3. EBF would give
                    // DFF, which reads as a slide up, so it stops at DFE.
                    return y == 0    ? Command{}
                           : y == 15 ? Command{'D', 0xFE}
                                     : Command{'D', static_cast<uint8_t>(0xF0 + y)};
                case 12:  // EC0 is the volume 0
                case 13:
                    // For EC0 no command is expected; its effect is checked through the volume
                    // column, where compare_patterns expects volume 0. ED0 simply has nothing to
                    // delay.
                    return y == 0 ? Command{} : Command{'S', parameter};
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
    // This is the S3M side's counterpart of translate(): both end in the same letters, so a plain
    // == decides whether the cell was converted as expected.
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
            // S83 is held as 30 hex and comes back as 0x80 | 3. A position with a low nibble set
            // cannot have come from S8y, so it is marked unknown.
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
                // Undoes that shift: S27 is held as 5F, and (5F + 8) & 15 is 7 again. Adding 8
                // modulo 16 is its own inverse, so the same step works in both directions.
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
            // The code takes the parameter's place here, so the message "?xx" names the libxmp
            // code that needs a case above.
            return {'?', code};
    }
}

// What a cell of the kinds the translation mends does when played, in words both formats
// share: MTM's reading of the MTM cell, S3M's reading of the cell libxmp loaded from the S3M.
// They must agree, so that the converted cell plays the action the musician wrote.
std::string hex(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

std::string slide_per_tick(const char* what, int up, int down) {
    // An upward amount wins over a downward one, and two zeros give "nothing". Both formats'
    // descriptions go through this function, so equal slides give equal strings.
    if (up != 0) {
        return std::string(what) + " up " + hex(static_cast<uint8_t>(up)) + " per tick";
    }
    return down != 0 ? std::string(what) + " down " + hex(static_cast<uint8_t>(down)) + " per tick"
                     : "nothing";
}

// The strings are compared for equality with those of s3m_action, so a change of wording must be
// made in both. An empty optional means the effect is not judged by action at all, which is
// different from "nothing", a judged cell that does nothing.
std::optional<std::string> mtm_action(uint8_t effect, uint8_t parameter) {
    const uint8_t x = parameter >> 4;
    const uint8_t y = parameter & 15;
    switch (effect) {
        case 1:
            return slide_per_tick("pitch", parameter, 0);
        case 2:
            return slide_per_tick("pitch", 0, parameter);
        case 5:
            // The downward amount is passed as 0 when the high nibble is set: 54A gives
            // "portamento goes on, volume up 04 per tick", 50A slides down by 0A, and 500 ends in
            // "nothing".
            return "portamento goes on, " + slide_per_tick("volume", x, x != 0 ? 0 : y);
        case 6:
            return "vibrato goes on, " + slide_per_tick("volume", x, x != 0 ? 0 : y);
        case 10:
            return slide_per_tick("volume", x, x != 0 ? 0 : y);
        case 14:
            switch (x) {
                case 1:
                    return y == 0 ? "nothing" : "fine pitch up " + std::to_string(y);
                case 2:
                    return y == 0 ? "nothing" : "fine pitch down " + std::to_string(y);
                case 5:  // a signed nibble: 8..F are -8..-1
                    return "finetune " + std::to_string(y < 8 ? y : y - 16);
                case 9:
                    return y == 0 ? "nothing" : "retrigger every " + std::to_string(y) + " ticks";
                case 10:
                    return y == 0 ? "nothing" : "fine volume up " + std::to_string(y);
                case 11:
                    return y == 0 ? "nothing" : "fine volume down " + std::to_string(y);
                case 12:
                    // Cutting at tick 0 silences the row from its start, so it is worded as a
                    // volume. The S3M side gives the same words for a volume column of 0 without a
                    // command.
                    return y == 0 ? "volume 0" : "cut at tick " + std::to_string(y);
                case 13:
                    return y == 0 ? "nothing" : "delay " + std::to_string(y) + " ticks";
                default:
                    return std::nullopt;
            }
        default:
            return std::nullopt;
    }
}

// The order of the tests matters, since one parameter can fit several forms: 0 is a repeat, then
// the ordinary slides with one empty nibble, then the two fine forms, then what is left.
std::string s3m_volume_slide(uint8_t parameter) {
    const uint8_t x = parameter >> 4;
    const uint8_t y = parameter & 15;
    if (parameter == 0) {
        return "repeats the last slide";
    }
    // One nibble 0 is an ordinary slide, D0F and DF0 included.
    if (y == 0 || x == 0) {
        return slide_per_tick("volume", x, y);
    }
    // DFF fits both fine forms, and testing the low nibble first makes it "fine volume up 15".
    // This is the reading that keeps EBF from being converted to DFF.
    if (y == 15) {
        return "fine volume up " + std::to_string(x);
    }
    if (x == 15) {
        return "fine volume down " + std::to_string(y);
    }
    // With both nibbles in 1..E the low one wins: D42 slides down by 2, where MTM's A42 slides up
    // by 4. A conversion that copied the parameter would show here as a different action.
    return slide_per_tick("volume", 0, y);
}

std::string s3m_pitch_slide(bool up, uint8_t parameter) {
    if (parameter == 0) {
        return "repeats the last portamento";
    }
    // F0..FF are fine and E0..EF extra fine, with the amount in the low nibble. An uncapped 1F1
    // would thus be heard as "fine pitch up 1" instead of "pitch up F1 per tick".
    if (parameter >= 0xE0) {
        return std::string(parameter >= 0xF0 ? "fine" : "extra fine") + " pitch " +
               (up ? "up " : "down ") + std::to_string(parameter & 15);
    }
    return up ? slide_per_tick("pitch", parameter, 0) : slide_per_tick("pitch", 0, parameter);
}

// `volume` is libxmp's volume column: 0 for none, otherwise the volume plus one.
std::string s3m_action(const Command& command, uint8_t volume) {
    const uint8_t x = command.parameter >> 4;
    const uint8_t y = command.parameter & 15;
    switch (command.letter) {
        case 0:
            // A stored 1 means volume 0, the form EC0 is converted to. Other volumes give
            // "nothing" here because compare_patterns checks the column itself.
            return volume == 1 ? "volume 0" : "nothing";
        case 'F':
        case 'E':
            return s3m_pitch_slide(command.letter == 'F', command.parameter);
        case 'G':
            // These are the words mtm_action builds for 500, as the case below matches 600. The
            // parameter is not part of them; the command comparison in compare_effect still checks
            // it.
            return "portamento goes on, nothing";
        case 'H':
            return "vibrato goes on, nothing";
        case 'L':
            return "portamento goes on, " + s3m_volume_slide(command.parameter);
        case 'K':
            return "vibrato goes on, " + s3m_volume_slide(command.parameter);
        case 'D':
            return s3m_volume_slide(command.parameter);
        case 'Q':
            // E90 does nothing in MTM, whereas Q00 repeats the last retrigger, so copying the zero
            // would be seen as a changed action.
            return command.parameter == 0 ? "repeats the last retrigger"
                                          : "retrigger every " + std::to_string(y) + " ticks" +
                                                (x != 0 ? " with a volume change" : "");
        case 'S':
            switch (x) {
                case 2:
                    // S28 gives 0 and S27 gives -1, the same signed numbers that mtm_action gets
                    // from E50 and E5F.
                    return "finetune " + std::to_string(y - 8);
                case 12:
                    return y == 0 ? "nothing" : "cut at tick " + std::to_string(y);
                case 13:
                    // SD0 loses the note, while MTM's ED0 merely has no delay. The different words
                    // make a copied ED0 fail the comparison.
                    return y == 0 ? "drops the note" : "delay " + std::to_string(y) + " ticks";
                default:
                    break;
            }
            break;
        default:
            break;
    }
    // A command outside the mended kinds is shown by its letter and parameter, for example "B03".
    // That matches no MTM action, so it is reported when an action was expected.
    return describe(command);
}

// The few facts of the MTM file the players do not show as stored: the raw sample bytes, the
// lengths, the finetunes and the pan positions.
struct RawMtm {
    std::vector<uint32_t> lengths;
    std::vector<int> finetunes;  // -8..7
    // Positions in the whole MTM file, counted from its first byte; they may lie past the end of a
    // short file.
    std::vector<uint64_t> data_offsets;
    uint8_t pan[32] = {};
};

RawMtm read_raw_mtm(const std::vector<uint8_t>& mtm) {
    // The header is copied into a zero-filled buffer, so a file shorter than 66 bytes reads as
    // zeros instead of past its end.
    std::vector<uint8_t> header(66, 0);
    std::copy_n(mtm.begin(), std::min<size_t>(66, mtm.size()), header.begin());
    RawMtm raw;
    std::copy_n(header.begin() + 34, 32, raw.pan);
    const uint32_t samples = header[30];
    uint64_t offset = mtm_block_offsets(mtm).sample_data;
    for (uint32_t s = 0; s < samples; ++s) {
        uint8_t record[37] = {};
        // Sample records are 37 bytes each and follow the header directly: the first starts at 66,
        // the second at 103.
        const size_t at = 66 + 37 * s;
        // A record cut off by the end of the file keeps zeros for its missing bytes, so its length
        // or finetune may read as 0.
        for (size_t i = 0; i < 37 && at + i < mtm.size(); ++i) {
            record[i] = mtm[at + i];
        }
        raw.lengths.push_back(read_u32le(record + 22));
        // The low four bits are a signed number: 7 stays 7, 8 becomes -8 and 15 becomes -1.
        const int nibble = record[34] & 15;
        raw.finetunes.push_back(nibble < 8 ? nibble : nibble - 16);
        raw.data_offsets.push_back(offset);
        // Sample data lies back to back in record order, so the next sample begins after this
        // one's stored length, even when the file ends earlier. The 64-bit sum cannot wrap with at
        // most 255 lengths of 32 bits.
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
    // `sample` counts from 0. A sample that does not exist or that fits into 64000 bytes is not
    // shrunk, so its offset stays as written.
    if (sample >= raw.lengths.size() || raw.lengths[sample] <= 64000) {
        return parameter;
    }
    // Offsets count steps of 256 bytes, and 64000 / 256 is 250. For a sample of 128000 bytes,
    // offset 40 gives 250 * 64 / 500 = 32, which is 20 hex; offset 01 gives 0. Lengths above 64000
    // make the divisor at least 250, so it is not zero and the result never exceeds the parameter.
    return static_cast<uint8_t>(250ull * parameter / (raw.lengths[sample] >> 8));
}

std::string place(int pattern, int row, int channel) {
    return "pattern " + std::to_string(pattern) + " row " + std::to_string(row) + " channel " +
           std::to_string(channel);
}

struct Comparison {
    // Held by reference: the caller owns the report, and it must outlive the comparison.
    RoundTripReport& report;
    void differ(const std::string& where, const std::string& what, const std::string& mtm,
                const std::string& s3m) {
        // Enough to locate a fault; a broken song would otherwise print thousands of lines.
        if (report.differences.size() < 40) {
            report.differences.push_back(where + ": " + what + ": MTM shows " + mtm +
                                         ", S3M shows " + s3m);
        }
    }
    // known_seen must already have its full size, which compare_in_xmp gives it before the first
    // comparison.
    void known(Known which) { ++report.known_seen[which]; }
};

// Panning and unknown codes are settled first and return early. Other effects go through up to two
// checks: the action heard, for the mended kinds, and then the exact command. `shrunk_offset` is
// empty when samples were not shrunk and is used for effect 9 alone.
void compare_effect(Comparison& cmp, const std::string& where, const PlayerEvent& mtm,
                    const PlayerEvent& s3m, std::optional<uint8_t> shrunk_offset) {
    const Command actual = s3m_command_in_xmp(s3m.effect, s3m.parameter);
    if (mtm.effect == 0x08) {
        // libxmp shows 8xx and E8y alike: dropped, or kept as S8y when it can be one.
        const bool as_e8 = (mtm.parameter & 15) == 0 &&
                           actual == translate(14, static_cast<uint8_t>(0x80 | mtm.parameter >> 4));
        // A dropped command is the expected outcome. For parameter 30 hex S83 is accepted too,
        // without being counted, since the cell may have been E83 in the file.
        if (actual.letter == 0) {
            cmp.known(PANNING_DROPPED);
        } else if (!as_e8) {
            cmp.differ(where, "effect", "panning " + std::to_string(mtm.parameter),
                       describe(actual));
        }
        return;
    }
    // Without this test translate() would answer "nothing" through its default, and a code that is
    // no MTM effect would look like a properly dropped one.
    if (mtm.effect > 15) {
        cmp.differ(where, "effect", "libxmp code " + std::to_string(mtm.effect), describe(actual));
        return;
    }
    Command expected = translate(mtm.effect, mtm.parameter);
    // A written 00 is left out on purpose: it stays O00 and keeps its meaning of repeating the
    // last offset. Only an offset that became 0 through scaling has its command dropped.
    if (mtm.effect == 9 && shrunk_offset && *shrunk_offset == 0 && mtm.parameter != 0) {
        expected = Command{};
        cmp.known(SHRUNK_OFFSET_DROPPED);
    } else if (mtm.effect == 9 && shrunk_offset && *shrunk_offset != expected.parameter) {
        expected.parameter = *shrunk_offset;
        cmp.known(SHRUNK_OFFSET);
    }
    // Both E3x and E10 are expected to show nothing. mtm_action separates them: it has no answer
    // for E3x, which has no counterpart, but says "nothing" for E10, which was left out because it
    // does nothing.
    if (mtm.effect == 14 && expected.letter == 0 && mtm_action(14, mtm.parameter) == std::nullopt) {
        cmp.known(EXTENDED_DROPPED);
    }
    if (const auto written = mtm_action(mtm.effect, mtm.parameter)) {
        const std::string heard = s3m_action(actual, s3m.volume);
        const bool capped_slide = (mtm.effect == 1 || mtm.effect == 2) && mtm.parameter >= 0xE0;
        const char* mended = translation_row(mtm.effect, mtm.parameter).mended;
        if (heard == *written) {
            // For 1F1 the strings differ, "pitch up F1" against "pitch up DF", so the cap has to
            // be accepted by itself. The direction is left to the command comparison at the end.
            ++cmp.report.actions_kept;
        } else if (capped_slide && (actual.letter == 'F' || actual.letter == 'E') &&
                   actual.parameter == 0xDF) {
            // Counted as known, not as a kept action, because the slide is slower than the one
            // written.
            cmp.known(PORTAMENTO_CAPPED);
        } else if (mtm.effect == 14 && mtm.parameter == 0xBF && actual == Command{'D', 0xFE}) {
            // The MTM side says "fine volume down 15" and the S3M side "fine volume down 14", so
            // this cell too needs its own acceptance.
            cmp.known(FINE_SLIDE_DOWN_CAPPED);
        } else {
            mended = "";
            char text[32];
            std::snprintf(text, sizeof text, "effect %X%02X plays ", mtm.effect, mtm.parameter);
            cmp.differ(where, "action", text + *written, heard);
        }
        if (mended[0] != 0) {
            cmp.report.mended_rows_heard.insert(mended);
        }
    }
    // This check runs for the mended kinds as well, so one bad cell can give two lines. For
    // effects without an action, such as arpeggio, vibrato or a sample offset, it is the one that
    // decides.
    if (!(expected == actual)) {
        char text[32];
        std::snprintf(text, sizeof text, "effect %X%02X (", mtm.effect, mtm.parameter);
        cmp.differ(where, "effect", text + describe(expected) + ")", describe(actual));
    }
}

void compare_patterns(Comparison& cmp, const XmpView& mtm, const XmpView& s3m, const RawMtm& raw,
                      bool shrunk) {
    // Patterns are paired by number, so with different counts the comparison stops here rather
    // than index past the shorter list.
    if (mtm.patterns.size() != s3m.patterns.size()) {
        cmp.differ("song", "pattern count", std::to_string(mtm.patterns.size()),
                   std::to_string(s3m.patterns.size()));
        return;
    }
    // Channels beyond 32 are not compared, and neither are those that one side lacks.
    const int channels = std::min({mtm.channels, s3m.channels, 32});
    for (size_t p = 0; p < mtm.patterns.size(); ++p) {
        const int rows = std::min(mtm.pattern_rows[p], s3m.pattern_rows[p]);
        // A different row count is reported once, and the rows both sides have are still compared.
        if (mtm.pattern_rows[p] != s3m.pattern_rows[p]) {
            cmp.differ("pattern " + std::to_string(p), "rows", std::to_string(mtm.pattern_rows[p]),
                       std::to_string(s3m.pattern_rows[p]));
        }
        // Zero-based sample last named in each channel, needed to scale offsets in cells without
        // an instrument. It starts again at the first sample in every pattern.
        std::vector<uint32_t> last_instrument(static_cast<size_t>(channels), 0);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < channels; ++c) {
                // Each side is indexed with its own channel count as the row width, because libxmp
                // may hold different counts for the two files.
                const PlayerEvent& a = mtm.patterns[p][static_cast<size_t>(r * mtm.channels + c)];
                const PlayerEvent& b = s3m.patterns[p][static_cast<size_t>(r * s3m.channels + c)];
                const std::string where = place(static_cast<int>(p), r, c);
                // libxmp shows S3M's note cut as its key off.
                constexpr uint8_t XMP_NOTE_CUT = 129;
                // Instruments count from 1 and lengths from 0. The size test keeps an instrument
                // beyond the last sample from reading outside the list.
                const bool on_empty_sample = a.note != 0 && a.instrument != 0 &&
                                             a.instrument <= raw.lengths.size() &&
                                             raw.lengths[a.instrument - 1u] == 0;
                if (on_empty_sample && b.note == XMP_NOTE_CUT) {
                    cmp.known(EMPTY_SAMPLE_NOTE_CUT);
                } else if (a.note != b.note) {
                    cmp.differ(where, "note", std::to_string(a.note), std::to_string(b.note));
                }
                if (a.instrument != b.instrument) {
                    cmp.differ(where, "instrument", std::to_string(a.instrument),
                               std::to_string(b.instrument));
                }
                // Updated before the offset is worked out, so an instrument in the same cell as an
                // offset already counts for it.
                if (a.instrument != 0) {
                    last_instrument[static_cast<size_t>(c)] = a.instrument - 1u;
                }
                int expected_volume = a.volume;
                // The column holds the volume plus one, so that 0 can mean none: C20 is expected
                // as 33, and C50 is limited to 64 and expected as 65.
                if (a.effect == 0x0C) {
                    expected_volume = std::min<int>(a.parameter, 64) + 1;
                    cmp.known(SET_VOLUME_TO_COLUMN);
                }
                if (a.effect == 0x0E && a.parameter == 0xC0) {
                    expected_volume = 1;  // a cut at tick 0 is written as the volume 0
                }
                if (expected_volume != b.volume) {
                    cmp.differ(where, "volume column",
                               a.effect == 0x0C ? "set volume " + std::to_string(a.parameter)
                                                : "volume " + std::to_string(a.volume),
                               "volume " + std::to_string(b.volume));
                }
                std::optional<uint8_t> offset;
                if (shrunk) {
                    // Worked out for all cells when samples were shrunk; the parameter is a real
                    // offset only under effect 9, which compare_effect checks.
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
    // Samples are paired by position too, so a different count ends the comparison before any
    // index is used.
    if (mtm.samples.size() != s3m.samples.size()) {
        cmp.differ("song", "sample count", std::to_string(mtm.samples.size()),
                   std::to_string(s3m.samples.size()));
        return;
    }
    for (size_t s = 0; s < mtm.samples.size(); ++s) {
        const PlayerSample& a = mtm.samples[s];
        const PlayerSample& b = s3m.samples[s];
        const std::string where = "sample " + std::to_string(s + 1);
        // Taken from the file's record, because libxmp's own length is shorter when the file ends
        // inside the sample.
        const uint64_t length = s < raw.lengths.size() ? raw.lengths[s] : 0;
        const bool large = shrunk && length > 64000;
        // `large` implies a length above 64000, so there is no division by zero, and 64-bit values
        // keep the product from overflowing. In a sample of 128000 bytes, point 1001 becomes 500,
        // rounded down.
        auto scale = [&](uint64_t v) { return large ? v * 64000 / length : v; };
        uint64_t expected_length = large ? 64000 : a.length;
        if (!large && a.length < length) {
            // The longer S3M sample is accepted when the stored data really runs past the end of
            // the file. If libxmp shortened it for another reason, its own length stays the
            // expected one.
            const uint64_t end = (s < raw.data_offsets.size() ? raw.data_offsets[s] : 0) + length;
            if (end > mtm_file.size()) {
                expected_length = length;
                cmp.known(SAMPLE_CUT_BY_FILE_END);
            }
        }
        const uint64_t loop_start = scale(a.loop_start);
        const uint64_t loop_end = scale(a.loop_end);
        // Scaling can close a short loop: in a sample of 640000 bytes, 100..105 becomes 10..10.
        // Such a sample is expected not to loop.
        const bool loops = a.loops && loop_end > loop_start;
        if (large) {
            cmp.known(SHRUNK_SAMPLE);
        }
        if (b.length != expected_length) {
            cmp.differ(where, "length", std::to_string(a.length), std::to_string(b.length));
        }
        // Loop points are compared when a loop is expected; without one, leftover points make no
        // difference.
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
        // The pitch: libxmp turns the rate into a transposition and finetune. The MTM finetune
        // f, in eighths of a semitone, plays C at 8363 * 2^(f / 96), and a shrunk sample at
        // 64000 / L of that.
        const int finetune = s < raw.finetunes.size() ? raw.finetunes[s] : 0;
        // Transposition is in semitones and finetune in 128ths of one; divided by 12 they give
        // octaves, hence the power of two.
        const double rate = 8363.0 * std::pow(2.0, (b.transpose + b.finetune / 128.0) / 12.0);
        // The expected rate is a whole number of Hz: finetune 0 gives 8363 and -1 gives 8303.
        double wanted = std::round(8363.0 * std::pow(2.0, finetune / 96.0));
        if (large) {
            // Scaling starts from the rounded rate and rounds down: at finetune 0, a sample of
            // 128000 bytes is expected at 4181 Hz.
            wanted = std::floor(wanted * 64000 / static_cast<double>(length));
            cmp.known(SHRUNK_RATE);
        }
        // libxmp turns the rate into 128ths of a semitone by an approximation: 0.1 % (1.7
        // cents) is its rounding, an eighth of a semitone of finetune is 0.7 %. An empty sample
        // keeps libxmp's default rate.
        if (b.length != 0 && std::abs(rate - wanted) > wanted * 0.001) {
            cmp.differ(where, "rate", std::to_string(wanted) + " Hz",
                       std::to_string(rate) + " Hz (transpose " + std::to_string(b.transpose) +
                           " finetune " + std::to_string(b.finetune) + ")");
        }
        // Data against the file's own bytes: libxmp's copy of the MTM side is not raw.
        const uint64_t begin = s < raw.data_offsets.size() ? raw.data_offsets[s] : 0;
        // Stops at the shorter of the data held and the data expected; a difference in size is
        // reported after the loop.
        for (size_t i = 0; i < std::min<size_t>(b.data.size(), expected_length); ++i) {
            // In a sample of 128000 bytes, output byte 3 comes from input byte 6. Unshrunk samples
            // are compared byte for byte.
            const uint64_t source = large ? i * length / 64000 : i;
            // The file holds unsigned bytes and libxmp signed ones. Flipping the top bit converts
            // between them, and the message below flips it back to show the file's values.
            const uint8_t wanted = raw_byte(mtm_file, begin + source) ^ 0x80;
            // Forgiven only for a looping sample and within LOOP_END_GUARD bytes from the loop end
            // on; a wrong byte inside the loop is still reported.
            if (b.data[i] != wanted && b.loops && i >= b.loop_end &&
                i < b.loop_end + LOOP_END_GUARD) {
                cmp.known(BYTES_PAST_LOOP_END);
            } else if (b.data[i] != wanted) {
                cmp.differ(where, "data byte " + std::to_string(i), std::to_string(wanted ^ 0x80),
                           std::to_string(b.data[i] ^ 0x80));
                // One wrong byte is enough for a sample. Shifted data would otherwise use up the
                // report's limit of 40 lines.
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

// On a refusal the report returns without differences, so a caller must look at `refusal` before
// taking an empty list as agreement.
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
    // Three orders are expected as four, the last being 0xFF. The padding is done on a copy, so
    // the message still lists the MTM's own orders.
    if (orders.size() % 2 != 0) {
        orders.push_back(0xFF);
        cmp.known(ORDER_LIST_EVEN);
    }
    if (orders != s3m->orders) {
        auto list = [](const std::vector<uint8_t>& v) {
            std::string text;
            for (uint8_t o : v) {
                text += text.empty() ? "" : " ";
                text += std::to_string(o);
            }
            return text;
        };
        cmp.differ("song", "order list", list(mtm->orders), list(s3m->orders));
    }
    // At most 32 channels are expected on the S3M side, however many libxmp finds in the MTM.
    if (std::min(mtm->channels, 32) != s3m->channels) {
        cmp.differ("song", "channel count", std::to_string(mtm->channels),
                   std::to_string(s3m->channels));
    }
    for (int c = 0; c < std::min({mtm->channels, s3m->channels, 32}); ++c) {
        // libxmp places pan position p of the S3M's pan table at 16 p, as it does the MTM's.
        const int position = 16 * std::min<int>(raw.pan[c], 15);
        if (s3m->channel_pan[size_t(c)] != position) {
            cmp.differ("channel " + std::to_string(c), "pan",
                       std::to_string(mtm->channel_pan[size_t(c)]),
                       std::to_string(s3m->channel_pan[size_t(c)]));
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
    // Values are compared for equality; unlike the libxmp report, no difference here is counted as
    // known.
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
    // The durations are handed over without a verdict, so a caller decides how far apart they may
    // be.
    summary.mtm_seconds = mtm->duration_seconds;
    summary.s3m_seconds = s3m->duration_seconds;
    return summary;
}
