/*
 * Translates an MTM effect, a command 0..15 with a parameter 0..255, into what an S3M cell holds,
 * by taking the first row that matches in one table of rules. From that table the compiler fills
 * three lookups of 16 by 256 entries: the translated effect, the change it causes together with a
 * pitch flag, and the effect packed into one number. The packed lookup reads the other two, so it
 * must be defined after them. translation_row and translate_effect search the table at run time by
 * the same rules, so a changed row reaches the lookups and both functions alike.
 */
#include "s3m/effect_table.h"

#include "retrak.h"

namespace {
// Stands in the rows of effects without sub-commands; matches compares the sub-command only for
// MTM_EXTENDED, so it is not looked at there.
constexpr uint8_t ANY = ANY_SUB_COMMAND;
constexpr uint8_t EXT = MTM_EXTENDED;
constexpr const char* AS_GIVEN = "";
// Must be 0: build_packed_effects takes a change kind other than 0 as a sign that the cell loses
// something.
constexpr uint8_t NO_CHANGE = 0;
// Ends up as CHANGE_BENDS_PITCH in effect_changes. It describes what is written, not the MTM
// effect: a portamento with parameter 0 writes nothing and is STEADY.
constexpr bool BENDS = true;
constexpr bool STEADY = false;
}  // namespace

// clang-format off
constexpr TranslationRow effect_translation[] = {
    // effect, sub, parameters,        S3M command,                Write,            value, mended,
    //  what the MTM loses, whether the pitch moves (the move a shrunk sample changes)
    // 0 arpeggio
    {0,  ANY, Match::zero,             S3M_NO_COMMAND,             Write::nothing,   0, AS_GIVEN,
     NO_CHANGE, STEADY},
    {0,  ANY, Match::any,              S3M_J_ARPEGGIO,             Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, STEADY},
    // 1 portamento up, 2 portamento down
    {1,  ANY, Match::zero,             S3M_NO_COMMAND,             Write::nothing,   0,
     "F00 repeats the last portamento",
     NO_CHANGE, STEADY},
    {1,  ANY, Match::from_e0,          S3M_F_PORTAMENTO_UP,        Write::fixed,     0xDF,
     "FE0..FFF is a fine or extra-fine slide; DF is the largest ordinary one",
     RETRAK_CHANGE_CAPPED_PORTAMENTO, BENDS},
    {1,  ANY, Match::any,              S3M_F_PORTAMENTO_UP,        Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, BENDS},
    {2,  ANY, Match::zero,             S3M_NO_COMMAND,             Write::nothing,   0,
     "E00 repeats the last portamento",
     NO_CHANGE, STEADY},
    {2,  ANY, Match::from_e0,          S3M_E_PORTAMENTO_DOWN,      Write::fixed,     0xDF,
     "EE0..EFF is a fine or extra-fine slide; DF is the largest ordinary one",
     RETRAK_CHANGE_CAPPED_PORTAMENTO, BENDS},
    {2,  ANY, Match::any,              S3M_E_PORTAMENTO_DOWN,      Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, BENDS},
    // 3 tone portamento, 4 vibrato
    {3,  ANY, Match::any,              S3M_G_TONE_PORTAMENTO,      Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, BENDS},
    {4,  ANY, Match::any,              S3M_H_VIBRATO,              Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, BENDS},
    // 5 tone portamento and volume slide, 6 vibrato and volume slide
    {5,  ANY, Match::zero,             S3M_G_TONE_PORTAMENTO,      Write::fixed,     0x00,
     "L00 repeats the last slide; G00 goes on with the portamento alone",
     NO_CHANGE, BENDS},
    {5,  ANY, Match::both_nibbles_set, S3M_L_PORTA_VOLUME_SLIDE,   Write::high_nibble, 0,
     "Lxy slides down by y, or finely; MTM slides up by x",
     NO_CHANGE, BENDS},
    {5,  ANY, Match::any,              S3M_L_PORTA_VOLUME_SLIDE,   Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, BENDS},
    {6,  ANY, Match::zero,             S3M_H_VIBRATO,              Write::fixed,     0x00,
     "K00 repeats the last slide; H00 goes on with the vibrato alone",
     NO_CHANGE, BENDS},
    {6,  ANY, Match::both_nibbles_set, S3M_K_VIBRATO_VOLUME_SLIDE, Write::high_nibble, 0,
     "Kxy slides down by y, or finely; MTM slides up by x",
     NO_CHANGE, BENDS},
    {6,  ANY, Match::any,              S3M_K_VIBRATO_VOLUME_SLIDE, Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, BENDS},
    // 7 tremolo, 8 panning, 9 sample offset (rescaled by the packer with -r)
    {7,  ANY, Match::any,              S3M_R_TREMOLO,              Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, STEADY},
    {8,  ANY, Match::any,              S3M_NO_COMMAND,             Write::nothing,   0, AS_GIVEN,
     RETRAK_CHANGE_PANNING, STEADY},
    {9,  ANY, Match::any,              S3M_O_SAMPLE_OFFSET,        Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, STEADY},
    // 10 volume slide
    {10, ANY, Match::zero,             S3M_NO_COMMAND,             Write::nothing,   0,
     "D00 repeats the last slide",
     NO_CHANGE, STEADY},
    {10, ANY, Match::both_nibbles_set, S3M_D_VOLUME_SLIDE,         Write::high_nibble, 0,
     "Dxy slides down by y, or finely; MTM slides up by x",
     NO_CHANGE, STEADY},
    {10, ANY, Match::any,              S3M_D_VOLUME_SLIDE,         Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, STEADY},
    // 11 position jump, 12 set volume, 13 pattern break
    {11, ANY, Match::any,              S3M_B_POSITION_JUMP,        Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, STEADY},
    {12, ANY, Match::any,              S3M_NO_COMMAND,             Write::volume,    0, AS_GIVEN,
     NO_CHANGE, STEADY},
    {13, ANY, Match::any,              S3M_C_PATTERN_BREAK,        Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, STEADY},
    // 14 extended: x is the sub-command, y the low nibble
    {EXT, 0,  Match::any,              S3M_NO_COMMAND,             Write::nothing,   0, AS_GIVEN,
     RETRAK_CHANGE_FILTER, STEADY},
    {EXT, 1,  Match::zero,             S3M_NO_COMMAND,             Write::nothing,   0,
     "FF0 repeats the last fine slide",
     NO_CHANGE, STEADY},
    {EXT, 1,  Match::any,              S3M_F_PORTAMENTO_UP,   Write::value_plus_low_nibble, 0xF0,
     AS_GIVEN,
     NO_CHANGE, BENDS},
    {EXT, 2,  Match::zero,             S3M_NO_COMMAND,             Write::nothing,   0,
     "EF0 repeats the last fine slide",
     NO_CHANGE, STEADY},
    {EXT, 2,  Match::any,              S3M_E_PORTAMENTO_DOWN, Write::value_plus_low_nibble, 0xF0,
     AS_GIVEN,
     NO_CHANGE, BENDS},
    {EXT, 3,  Match::any,              S3M_NO_COMMAND,             Write::nothing,   0, AS_GIVEN,
     RETRAK_CHANGE_GLISSANDO, STEADY},
    {EXT, 4,  Match::any,              S3M_NO_COMMAND,             Write::nothing,   0, AS_GIVEN,
     RETRAK_CHANGE_VIBRATO_WAVEFORM, STEADY},
    {EXT, 5,  Match::any,              S3M_S_SUBCOMMAND,           Write::finetune,  0x20,
     "S2y is finetune y - 8: S3M's no change is 8, MTM's is 0",
     NO_CHANGE, STEADY},
    {EXT, 6,  Match::any,              S3M_NO_COMMAND,             Write::nothing,   0, AS_GIVEN,
     RETRAK_CHANGE_PATTERN_LOOP, STEADY},
    {EXT, 7,  Match::any,              S3M_NO_COMMAND,             Write::nothing,   0, AS_GIVEN,
     RETRAK_CHANGE_TREMOLO_WAVEFORM, STEADY},
    {EXT, 8,  Match::any,              S3M_S_SUBCOMMAND,      Write::value_plus_low_nibble, 0x80,
     AS_GIVEN,
     NO_CHANGE, STEADY},
    {EXT, 9,  Match::zero,             S3M_NO_COMMAND,             Write::nothing,   0,
     "Q00 repeats the last retrigger",
     NO_CHANGE, STEADY},
    {EXT, 9,  Match::any,              S3M_Q_RETRIGGER,       Write::value_plus_low_nibble, 0x00,
     AS_GIVEN,
     NO_CHANGE, STEADY},
    {EXT, 10, Match::zero,             S3M_NO_COMMAND,             Write::nothing,   0,
     "D0F slides to silence within a row",
     NO_CHANGE, STEADY},
    {EXT, 10, Match::any,              S3M_D_VOLUME_SLIDE,         Write::low_nibble_high, 0x0F,
     AS_GIVEN,
     NO_CHANGE, STEADY},
    {EXT, 11, Match::zero,             S3M_NO_COMMAND,             Write::nothing,   0,
     "DF0 slides to full volume within a row",
     NO_CHANGE, STEADY},
    {EXT, 11, Match::low_nibble_f,     S3M_D_VOLUME_SLIDE,         Write::fixed,     0xFE,
     "DFF is a fine slide up by 15; DFE is the largest fine slide down",
     RETRAK_CHANGE_FINE_VOLUME_SLIDE, STEADY},
    {EXT, 11, Match::any,              S3M_D_VOLUME_SLIDE,    Write::value_plus_low_nibble, 0xF0,
     AS_GIVEN,
     NO_CHANGE, STEADY},
    {EXT, 12, Match::zero,             S3M_NO_COMMAND,             Write::silence,   0,
     "SC0 does nothing in S3M; a cut at tick 0 is volume 0",
     NO_CHANGE, STEADY},
    {EXT, 12, Match::any,              S3M_S_SUBCOMMAND,      Write::value_plus_low_nibble, 0xC0,
     AS_GIVEN,
     NO_CHANGE, STEADY},
    {EXT, 13, Match::zero,             S3M_NO_COMMAND,             Write::nothing,   0,
     "SD0 drops the note",
     NO_CHANGE, STEADY},
    {EXT, 13, Match::any,              S3M_S_SUBCOMMAND,      Write::value_plus_low_nibble, 0xD0,
     AS_GIVEN,
     NO_CHANGE, STEADY},
    {EXT, 14, Match::any,              S3M_S_SUBCOMMAND,      Write::value_plus_low_nibble, 0xE0,
     AS_GIVEN,
     NO_CHANGE, STEADY},
    {EXT, 15, Match::any,              S3M_NO_COMMAND,             Write::nothing,   0, AS_GIVEN,
     RETRAK_CHANGE_INVERT_LOOP, STEADY},
    // 15 set speed or tempo
    {15, ANY, Match::below_20,         S3M_A_SET_SPEED,            Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, STEADY},
    {15, ANY, Match::any,              S3M_T_SET_TEMPO,            Write::parameter, 0, AS_GIVEN,
     NO_CHANGE, STEADY},
};
// clang-format on

constexpr size_t effect_translation_rows = sizeof effect_translation / sizeof effect_translation[0];

namespace {

// Tells whether a row applies to a command already cut to 0..15. The conditions overlap, so a true
// result does not make the row the right one; row_index settles that by order.
constexpr bool matches(const TranslationRow& row, uint8_t command, uint8_t parameter) {
    if (row.mtm_effect != command) {
        return false;
    }
    const bool extended = command == MTM_EXTENDED;
    // Command 14 with parameter 0xB5 is sub-command 11 with value 5, so only the rows of
    // sub-command 11 go on to the tests below.
    if (extended && row.sub_command != parameter >> 4) {
        return false;
    }
    const uint8_t x = parameter >> 4;
    const uint8_t y = parameter & 15;
    switch (row.match) {
        case Match::any:
            return true;
        case Match::zero:
            // An extended parameter carries its sub-command in the high nibble, so only the low
            // nibble can say zero: 0xC0 matches the zero row of sub-command 12 although the byte
            // is not 0.
            return extended ? y == 0 : parameter == 0;
        case Match::both_nibbles_set:
            // 0x35 matches; 0x30 and 0x05 slide one way only and fall through to the effect's
            // Match::any row.
            return x != 0 && y != 0;
        case Match::from_e0:
            // 0xDF does not match and is written as given by the next row, so it is not counted as
            // capped.
            return parameter >= 0xE0;
        case Match::below_20:
            // A parameter equal to TEMPO_THRESHOLD is already a tempo and goes to the next row.
            return parameter < TEMPO_THRESHOLD;
        case Match::low_nibble_f:
            return y == 15;
    }
    // Reached only by a Match value that the switch does not name; a row with one never applies.
    return false;
}

// has_volume is false here, so the volume of 0 beside it means no volume at all, not silence.
constexpr TranslatedEffect command_only(uint8_t command, uint8_t parameter) {
    return TranslatedEffect{command, parameter, false, 0};
}

// Returns the first row that matches, so the order of the rows is part of the rules: a Match::any
// row placed above a narrower one of the same effect would hide it. For command 1, parameter 0x00
// stops at row 2, 0xE5 at row 3 and 0x20 at row 4.
constexpr size_t row_index(uint8_t mtm_command, uint8_t parameter) {
    // Only the low four bits count, so a command of 0x1A is looked up as 10 and no input lies
    // outside the table's effects.
    const uint8_t command = mtm_command & 15;
    for (size_t i = 0; i < effect_translation_rows; ++i) {
        if (matches(effect_translation[i], command, parameter)) {
            return i;
        }
    }
    // Every effect ends in a Match::any row (the extended one in one per sub-command).
    return 0;
}

// Finds the row and applies its Write rule to the parameter. Command 10 with 0x35 meets the
// both_nibbles_set row, whose high_nibble rule gives S3M_D_VOLUME_SLIDE with 0x30.
constexpr TranslatedEffect translate(uint8_t mtm_command, uint8_t parameter) {
    const TranslationRow& row = effect_translation[row_index(mtm_command, parameter)];
    const uint8_t y = parameter & 15;
    switch (row.write) {
        case Write::nothing:
            // Leaves the switch for the last return, which gives neither a command nor a volume.
            break;
        case Write::parameter:
            return command_only(row.s3m_command, parameter);
        case Write::fixed:
            return command_only(row.s3m_command, row.value);
        case Write::high_nibble:
            // Clears the downward half of a slide that has both: 0x35 becomes 0x30, a slide up by
            // 3.
            return command_only(row.s3m_command, static_cast<uint8_t>(parameter & 0xF0));
        case Write::value_plus_low_nibble:
            // The rows with this rule have a value whose low nibble is 0, so the sum never carries
            // into the high one: 0xD0 and y = 3 give 0xD3, and the largest, 0xF0 and 15, gives
            // 0xFF.
            return command_only(row.s3m_command, static_cast<uint8_t>(row.value + y));
        case Write::low_nibble_high:
            // Moves the low nibble up and puts the row's value below it: y = 4 with 0x0F gives
            // 0x4F, a fine slide up by 4.
            return command_only(row.s3m_command, static_cast<uint8_t>((y << 4) | row.value));
        case Write::finetune:
            // Shifts the finetune by half its range, and & 15 wraps it so that it cannot spill
            // into the 0x20. y = 0 gives 0x28, y = 7 gives 0x2F, y = 8 gives 0x20 and y = 15 gives
            // 0x27.
            return command_only(row.s3m_command, static_cast<uint8_t>(row.value + ((y + 8) & 15)));
        case Write::volume:
            // Volume 0 is kept: it silences the channel, which the musician meant.
            return TranslatedEffect{S3M_NO_COMMAND, 0, true,
                                    parameter < MAX_VOLUME ? parameter : MAX_VOLUME};
        // Sets has_volume with a volume of 0, which is written to the cell, unlike the 0 that
        // command_only leaves beside a false flag.
        case Write::silence:
            return TranslatedEffect{S3M_NO_COMMAND, 0, true, 0};
    }
    return command_only(S3M_NO_COMMAND, 0);
}

// Translates all 4096 pairs once, so that a reader of the lookup needs no search through the rows.
constexpr EffectLookup build_effect_lookup() {
    // The braces are needed: before C++20 a constexpr function may not declare a variable without
    // initialising it.
    EffectLookup lookup{};
    for (uint32_t command = 0; command < 16; ++command) {
        // The counter is wider than the parameter it stands for, because a uint8_t would wrap from
        // 255 to 0 and never end the loop. The casts below lose nothing.
        for (uint32_t parameter = 0; parameter < 256; ++parameter) {
            lookup.effects[command][parameter] =
                translate(static_cast<uint8_t>(command), static_cast<uint8_t>(parameter));
        }
    }
    return lookup;
}

}  // namespace

// Built by the compiler: building it at start-up took a fifth of a typical song's instructions.
constexpr EffectLookup effect_lookup = build_effect_lookup();

namespace {
// Puts the row's change kind and its pitch flag into one byte, so a kind must stay within
// CHANGE_KIND_MASK and clear of CHANGE_BENDS_PITCH. Command 1 with 0xE5 gets the capped-portamento
// kind and the flag, with 0x20 the flag alone, and with 0x00 gets 0.
constexpr EffectChanges build_effect_changes() {
    EffectChanges changes{};
    for (uint32_t command = 0; command < 16; ++command) {
        for (uint32_t parameter = 0; parameter < 256; ++parameter) {
            const TranslationRow& row = effect_translation[row_index(
                static_cast<uint8_t>(command), static_cast<uint8_t>(parameter))];
            changes.cells[command][parameter] =
                static_cast<uint8_t>(row.change | (row.bends_pitch ? CHANGE_BENDS_PITCH : 0));
        }
    }
    return changes;
}
}  // namespace

constexpr EffectChanges effect_changes = build_effect_changes();

namespace {
// Lays out the bytes that an effect adds to a packed S3M cell. The low byte of an entry holds the
// flags and the number of bytes, and the bytes themselves follow from bit 8 up, first one lowest.
// Command 3 with 0x12 gives a low byte of 0x82, then S3M_G_TONE_PORTAMENTO, then 0x12.
constexpr PackedEffects build_packed_effects() {
    PackedEffects packed{};
    for (uint32_t command = 0; command < 16; ++command) {
        for (uint32_t parameter = 0; parameter < 256; ++parameter) {
            const TranslatedEffect& effect = effect_lookup.effects[command][parameter];
            uint32_t entry = 0;
            uint32_t count = 0;
            // In a packed S3M cell the bit 0x40 announces a volume and 0x80 a command with its
            // parameter, with the volume first, so this step must come before the command's.
            // Command 12 with parameter 0 gives 0x41: the volume bit, one byte, and that byte 0.
            if (effect.has_volume) {
                entry |= 0x40u | uint32_t{effect.volume} << (8 + 8 * count++);
            }
            if (effect.command != S3M_NO_COMMAND) {
                // count++ yields the old count for the shift, so each byte lands behind the one
                // before it: at bits 8 and 16 without a volume, at 16 and 24 after one. Three
                // bytes are the most that fit in the 32 bits.
                entry |= 0x80u | uint32_t{effect.command} << (8 + 8 * count++);
                entry |= uint32_t{effect.parameter} << (8 + 8 * count++);
            }
            // The mask drops the pitch flag, so a tone portamento, which bends the pitch but loses
            // nothing, is not marked. Panning is marked although it adds no bytes.
            if ((effect_changes.cells[command][parameter] & CHANGE_KIND_MASK) != 0) {
                entry |= PACKED_CHANGE;
            }
            // The count is at most 3 and fills the two lowest bits, which no flag may use.
            packed.entries[command][parameter] = entry | count;
        }
    }
    return packed;
}
}  // namespace

// Reads effect_lookup and effect_changes while compiling, so both must already be complete
// constants above this line.
constexpr PackedEffects packed_effects = build_packed_effects();

// Gives the rule itself, with its texts and change kind, where translate_effect gives only the
// result. The reference points into the constant table and stays valid for the whole run.
const TranslationRow& translation_row(uint8_t mtm_command, uint8_t parameter) {
    return effect_translation[row_index(mtm_command, parameter)];
}

// Gives the same result as effect_lookup.effects[mtm_command & 15][parameter], but searches the
// rows on each call.
TranslatedEffect translate_effect(uint8_t mtm_command, uint8_t parameter) {
    return translate(mtm_command, parameter);
}
