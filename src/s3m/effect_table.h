// How each MTM effect becomes an S3M command or a volume, as data.
#pragma once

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

enum class ParameterRule : uint8_t {
    no_command,      // the effect has no S3M counterpart
    unchanged,       // command with the parameter as it stands
    none_when_zero,  // like unchanged, but parameter 0 means no effect at all
    speed_or_tempo,  // below 0x20 the speed command, else the tempo command
    set_volume,      // no command: the parameter, at most 64, goes to the volume column
    extended,        // decided by the sub-command in the high nibble
};

struct EffectRule {
    uint8_t s3m_command;
    ParameterRule rule;
};

enum class ExtendedRule : uint8_t {
    no_command,
    base_plus_low_nibble,      // parameter_base + y
    low_nibble_shifted_up_ff,  // y * 16 + 15: the fine slide-up form of D
};

struct ExtendedEffectRule {
    uint8_t s3m_command;
    uint8_t parameter_base;
    ExtendedRule rule;
};

extern const EffectRule mtm_effect_rules[16];
extern const ExtendedEffectRule mtm_extended_rules[16];

constexpr uint8_t TEMPO_THRESHOLD = 0x20;
constexpr uint8_t MAX_VOLUME = 64;

struct TranslatedEffect {
    uint8_t command;    // S3M_NO_COMMAND when there is none
    uint8_t parameter;  // meaningful only with a command
    bool has_volume;
    uint8_t volume;
};

TranslatedEffect translate_effect(uint8_t mtm_command, uint8_t parameter);
