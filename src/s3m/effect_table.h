// How each MTM effect becomes an S3M command or a volume, as data.
#pragma once

#include <cstddef>
#include <cstdint>

// S3M command letters as numbers: A = 1 ... T = 20.
enum S3mCommand : uint8_t {
    S3M_NO_COMMAND = 0,
    S3M_A_SET_SPEED = 1,
    S3M_B_POSITION_JUMP = 2,
    S3M_C_PATTERN_BREAK = 3,
    S3M_D_VOLUME_SLIDE = 4,
    S3M_E_PORTAMENTO_DOWN = 5,
    S3M_F_PORTAMENTO_UP = 6,
    S3M_G_TONE_PORTAMENTO = 7,
    S3M_H_VIBRATO = 8,
    S3M_J_ARPEGGIO = 10,
    S3M_K_VIBRATO_VOLUME_SLIDE = 11,
    S3M_L_PORTA_VOLUME_SLIDE = 12,
    S3M_O_SAMPLE_OFFSET = 15,
    S3M_Q_RETRIGGER = 17,
    S3M_R_TREMOLO = 18,
    S3M_S_SUBCOMMAND = 19,
    S3M_T_SET_TEMPO = 20,
};

constexpr uint8_t MTM_EXTENDED = 14;
// The sub-command column of rows for effects other than the extended one.
constexpr uint8_t ANY_SUB_COMMAND = 0xFF;

// Which parameters a row covers. For the extended effect, whose high nibble is the
// sub-command, the nibble tests look at the low nibble y alone.
enum class Match : uint8_t {
    any,               // every parameter an earlier row of the effect has not taken
    zero,              // 00, or y = 0 for an extended sub-command
    both_nibbles_set,  // x and y both non-zero
    from_e0,           // E0 to FF
    below_20,          // 00 to 1F
    low_nibble_f,      // y = F
};

// What a row writes.
enum class Write : uint8_t {
    nothing,                // no command and no volume
    parameter,              // the command with the parameter as it stands
    fixed,                  // the command with the row's value
    high_nibble,            // the command with x0, the upward slide alone
    value_plus_low_nibble,  // the command with value + y
    low_nibble_high,        // the command with y * 16 + value
    finetune,               // the command with value + ((y + 8) & 15): S3M's 8 is no change
    volume,                 // no command; the volume column gets min(parameter, 64)
    silence,                // no command; the volume column gets 0
};

struct TranslationRow {
    uint8_t mtm_effect;
    uint8_t sub_command;  // the extended effect's x, ANY_SUB_COMMAND for the others
    Match match;
    uint8_t s3m_command;
    Write write;
    uint8_t value;
    // Empty for a row as the translation tables give it. A mended row says what S3M would
    // play if the tables' cell were written: another action than the MTM one.
    const char* mended;
    // The RETRAK_CHANGE_... kind of what the MTM loses when the row's cell is written so
    // (left out, or approximated); 0 for none.
    uint8_t change;
    // The cell moves the pitch by periods, which a sample shrunk with -r makes a smaller move.
    bool bends_pitch;
};

// Rows in order: for a cell, the first row of its effect (and sub-command) that matches.
extern const TranslationRow effect_translation[];
extern const size_t effect_translation_rows;

constexpr uint8_t TEMPO_THRESHOLD = 0x20;
constexpr uint8_t MAX_VOLUME = 64;

struct TranslatedEffect {
    uint8_t command;    // S3M_NO_COMMAND when there is none
    uint8_t parameter;  // meaningful only with a command
    bool has_volume;
    uint8_t volume;
};

// The row that decides the cell; every cell has one.
const TranslationRow& translation_row(uint8_t mtm_command, uint8_t parameter);

TranslatedEffect translate_effect(uint8_t mtm_command, uint8_t parameter);

// Every effect and parameter translated: a dense pattern then costs a look-up per cell instead
// of a chain of hard-to-predict branches. Indexed by the effect's low four bits and the
// parameter.
struct EffectLookup {
    TranslatedEffect effects[16][256];
};
extern const EffectLookup effect_lookup;

// Each effect and parameter's row as the packer counts it: the row's change kind in the low
// bits, CHANGE_BENDS_PITCH set for a cell that moves the pitch. Indexed as EffectLookup.
constexpr uint8_t CHANGE_KIND_MASK = 0x3F;
constexpr uint8_t CHANGE_BENDS_PITCH = 0x80;
struct EffectChanges {
    uint8_t cells[16][256];
};
extern const EffectChanges effect_changes;

// The same translations as they stand in a packed S3M entry, for the packer: the low byte
// holds the entry's flag bits for a volume (0x40) and a command (0x80) and, in its low two
// bits, how many bytes follow for them (0 to 3); those bytes (volume, command, parameter, as
// present) are the three above it, lowest first. PACKED_CHANGE (0x04), never written, marks
// a cell whose row has a change kind.
constexpr uint32_t PACKED_CHANGE = 0x04;
struct PackedEffects {
    uint32_t entries[16][256];
};
extern const PackedEffects packed_effects;
