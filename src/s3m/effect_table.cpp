#include "s3m/effect_table.h"

const EffectRule mtm_effect_rules[16] = {
    /* 0 arpeggio                   */ {S3M_J_ARPEGGIO, ParameterRule::none_when_zero},
    /* 1 portamento up              */ {S3M_F_PORTAMENTO_UP, ParameterRule::unchanged},
    /* 2 portamento down            */ {S3M_E_PORTAMENTO_DOWN, ParameterRule::unchanged},
    /* 3 tone portamento            */ {S3M_G_TONE_PORTAMENTO, ParameterRule::unchanged},
    /* 4 vibrato                    */ {S3M_H_VIBRATO, ParameterRule::unchanged},
    /* 5 tone portamento + vol slide */ {S3M_L_PORTA_VOLUME_SLIDE, ParameterRule::unchanged},
    /* 6 vibrato + volume slide     */ {S3M_K_VIBRATO_VOLUME_SLIDE, ParameterRule::unchanged},
    /* 7 tremolo                    */ {S3M_R_TREMOLO, ParameterRule::unchanged},
    /* 8 panning                    */ {S3M_NO_COMMAND, ParameterRule::no_command},
    /* 9 sample offset              */ {S3M_O_SAMPLE_OFFSET, ParameterRule::unchanged},
    /* 10 volume slide              */ {S3M_D_VOLUME_SLIDE, ParameterRule::unchanged},
    /* 11 position jump             */ {S3M_B_POSITION_JUMP, ParameterRule::unchanged},
    /* 12 set volume                */ {S3M_NO_COMMAND, ParameterRule::set_volume},
    /* 13 pattern break             */ {S3M_C_PATTERN_BREAK, ParameterRule::unchanged},
    /* 14 extended                  */ {S3M_NO_COMMAND, ParameterRule::extended},
    /* 15 set speed or tempo        */ {S3M_A_SET_SPEED, ParameterRule::speed_or_tempo},
};

const ExtendedEffectRule mtm_extended_rules[16] = {
    /* 0 filter               */ {S3M_NO_COMMAND, 0x00, ExtendedRule::no_command},
    /* 1 fine portamento up   */ {S3M_F_PORTAMENTO_UP, 0xF0, ExtendedRule::base_plus_low_nibble},
    /* 2 fine portamento down */ {S3M_E_PORTAMENTO_DOWN, 0xF0, ExtendedRule::base_plus_low_nibble},
    /* 3 glissando control    */ {S3M_NO_COMMAND, 0x00, ExtendedRule::no_command},
    /* 4 vibrato waveform     */ {S3M_NO_COMMAND, 0x00, ExtendedRule::no_command},
    /* 5 set finetune         */ {S3M_S_SUBCOMMAND, 0x20, ExtendedRule::base_plus_low_nibble},
    /* 6 pattern loop         */ {S3M_NO_COMMAND, 0x00, ExtendedRule::no_command},
    /* 7 tremolo waveform     */ {S3M_NO_COMMAND, 0x00, ExtendedRule::no_command},
    /* 8 panning              */ {S3M_S_SUBCOMMAND, 0x80, ExtendedRule::base_plus_low_nibble},
    /* 9 retrigger            */ {S3M_Q_RETRIGGER, 0x00, ExtendedRule::base_plus_low_nibble},
    /* 10 fine volume up      */ {S3M_D_VOLUME_SLIDE, 0x0F, ExtendedRule::low_nibble_shifted_up_ff},
    /* 11 fine volume down    */ {S3M_D_VOLUME_SLIDE, 0xF0, ExtendedRule::base_plus_low_nibble},
    /* 12 note cut            */ {S3M_S_SUBCOMMAND, 0xC0, ExtendedRule::base_plus_low_nibble},
    /* 13 note delay          */ {S3M_S_SUBCOMMAND, 0xD0, ExtendedRule::base_plus_low_nibble},
    /* 14 pattern delay       */ {S3M_S_SUBCOMMAND, 0xE0, ExtendedRule::base_plus_low_nibble},
    /* 15 invert loop         */ {S3M_NO_COMMAND, 0x00, ExtendedRule::no_command},
};

namespace {

TranslatedEffect command_only(uint8_t command, uint8_t parameter) {
    return TranslatedEffect{command, parameter, false, 0};
}

TranslatedEffect translate_extended(uint8_t parameter) {
    const ExtendedEffectRule& rule = mtm_extended_rules[parameter >> 4];
    const uint8_t low_nibble = parameter & 15;
    switch (rule.rule) {
        case ExtendedRule::no_command:
            break;
        case ExtendedRule::base_plus_low_nibble:
            return command_only(rule.s3m_command,
                                static_cast<uint8_t>(rule.parameter_base + low_nibble));
        case ExtendedRule::low_nibble_shifted_up_ff:
            return command_only(rule.s3m_command,
                                static_cast<uint8_t>((low_nibble << 4) | rule.parameter_base));
    }
    return command_only(S3M_NO_COMMAND, 0);
}

}  // namespace

TranslatedEffect translate_effect(uint8_t mtm_command, uint8_t parameter) {
    const EffectRule& rule = mtm_effect_rules[mtm_command & 15];
    switch (rule.rule) {
        case ParameterRule::no_command:
            break;
        case ParameterRule::unchanged:
            return command_only(rule.s3m_command, parameter);
        case ParameterRule::none_when_zero:
            return command_only(parameter == 0 ? uint8_t{S3M_NO_COMMAND} : rule.s3m_command,
                                parameter);
        case ParameterRule::speed_or_tempo:
            return command_only(
                parameter < TEMPO_THRESHOLD ? rule.s3m_command : uint8_t{S3M_T_SET_TEMPO},
                parameter);
        case ParameterRule::set_volume:
            // Volume 0 is kept: it silences the channel, which the musician meant.
            return TranslatedEffect{S3M_NO_COMMAND, 0, true,
                                    parameter < MAX_VOLUME ? parameter : MAX_VOLUME};
        case ParameterRule::extended:
            return translate_extended(parameter);
    }
    return command_only(S3M_NO_COMMAND, 0);
}
