#include "s3m/pattern_packer.h"

#include "converter_state.h"
#include "s3m/downsample.h"
#include "s3m/effect_table.h"
#include "support/bytes.h"

namespace {
constexpr uint8_t FLAG_NOTE_AND_INSTRUMENT = 0x20;
constexpr uint8_t FLAG_VOLUME = 0x40;
constexpr uint8_t FLAG_COMMAND = 0x80;
constexpr uint8_t MTM_SAMPLE_OFFSET = 9;
}  // namespace

uint8_t encode_note(uint8_t mtm_note) {
    if (mtm_note == 0) {
        return S3M_EMPTY_NOTE;
    }
    return static_cast<uint8_t>((mtm_note / 12 + 2) * 16 + mtm_note % 12);
}

Block<uint8_t> pack_pattern(const ConverterState& state, uint32_t pattern) {
    Block<uint8_t> packed = alloc_block<uint8_t>(PACKED_PATTERN_BUFFER_SIZE);
    pack_pattern_into(state, pattern, packed.get());
    return packed;
}

uint16_t pack_pattern_into(const ConverterState& state, uint32_t pattern, uint8_t* out) {
    uint32_t position = 2;
    // 0-based sample of the channel's latest instrument in this pattern; 0 until one appears.
    uint8_t last_instrument[CHANNELS_PER_PATTERN] = {};
    const auto& effects = effect_lookup.effects;
    // Each channel's track is looked up once; its rows follow one another in the store.
    // Channels on the empty track 0 pack to nothing in every row, so only the others are
    // visited, still in channel order.
    const TrackCell* channel_track[CHANNELS_PER_PATTERN];
    uint8_t used_channels[CHANNELS_PER_PATTERN] = {};
    uint32_t used_count = 0;
    for (uint32_t channel = 0; channel < CHANNELS_PER_PATTERN; ++channel) {
        channel_track[channel] = &pattern_cell(state.tracks, state.patterns, pattern, channel, 0);
        if (channel_track[channel] != state.tracks.cells.get()) {
            used_channels[used_count++] = static_cast<uint8_t>(channel);
        }
    }

    for (uint32_t row = 0; row < ROWS_PER_TRACK; ++row) {
        for (uint32_t used = 0; used < used_count; ++used) {
            const uint32_t channel = used_channels[used];
            const TrackCell cell = channel_track[channel][row];
            // Most cells of a song are empty, and an empty cell (effect 0 with parameter 0
            // included) packs to nothing.
            if ((cell.note | cell.instrument | cell.command | cell.parameter) == 0) {
                continue;
            }
            if (cell.instrument != 0) {
                last_instrument[channel] = static_cast<uint8_t>(cell.instrument - 1);
            }
            TranslatedEffect effect = effects[cell.command & 15][cell.parameter];
            if (state.resample_large && cell.command == MTM_SAMPLE_OFFSET) {
                effect.parameter =
                    rescale_offset(state, effect.parameter, last_instrument[channel]);
                // O00 repeats the previous offset: an offset within the sample's first step
                // is the start of the sample, which the note plays without a command.
                if (effect.parameter == 0 && cell.parameter != 0) {
                    effect.command = S3M_NO_COMMAND;
                }
            }

            uint8_t flag = 0;
            if (cell.note != 0 || cell.instrument != 0) {
                flag |= FLAG_NOTE_AND_INSTRUMENT;
            }
            if (effect.command != S3M_NO_COMMAND) {
                flag |= FLAG_COMMAND;
            }
            if (effect.has_volume) {
                flag |= FLAG_VOLUME;
            }
            if (flag == 0) {
                continue;
            }
            out[position++] = static_cast<uint8_t>(flag | channel);
            if ((flag & FLAG_NOTE_AND_INSTRUMENT) != 0) {
                out[position++] = encode_note(cell.note);
                out[position++] = cell.instrument;
            }
            if ((flag & FLAG_VOLUME) != 0) {
                out[position++] = effect.volume;
            }
            if ((flag & FLAG_COMMAND) != 0) {
                out[position++] = effect.command;
                out[position++] = effect.parameter;
            }
        }
        out[position++] = 0;  // end of row
    }
    put_u16le(out, position);
    return static_cast<uint16_t>(position);
}
