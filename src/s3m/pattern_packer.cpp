#include "s3m/pattern_packer.h"

#include "converter_state.h"
#include "s3m/conversion_changes.h"
#include "s3m/downsample.h"
#include "s3m/effect_table.h"
#include "support/bytes.h"

#include <cstring>

namespace {
constexpr uint8_t FLAG_NOTE_AND_INSTRUMENT = 0x20;
constexpr uint8_t FLAG_VOLUME = 0x40;
constexpr uint8_t FLAG_COMMAND = 0x80;
constexpr uint8_t MTM_SAMPLE_OFFSET = 9;
constexpr uint8_t S3M_NOTE_CUT = 0xFE;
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

namespace {
// The note byte of every MTM note (six bits), looked up rather than divided.
struct NoteBytes {
    uint8_t bytes[64];
};
constexpr NoteBytes make_note_bytes() {
    NoteBytes table{};
    for (uint32_t note = 0; note < 64; ++note) {
        table.bytes[note] =
            note == 0 ? S3M_EMPTY_NOTE : static_cast<uint8_t>((note / 12 + 2) * 16 + note % 12);
    }
    return table;
}
constexpr NoteBytes note_bytes = make_note_bytes();

// One store of eight bytes, the lowest first whatever the processor's byte order.
inline void store_u64le(uint8_t* p, uint64_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    std::memcpy(p, &value, sizeof value);
}

// 1 when the cell's note is written as a note cut: a note on an empty sample, which players of
// the MTM stop the channel at, and some players of the S3M would let the note before ring
// through. 0 otherwise; without a branch.
inline uint32_t cuts_note(TrackCell cell, uint64_t empty_instruments) {
    return static_cast<uint32_t>((empty_instruments >> (cell.instrument & 63)) & 1) &
           static_cast<uint32_t>(cell.note != 0);
}

// A cell as it stands packed, for the channel given: the entry in the low bytes (up to six),
// its length in the top byte, 0 for a cell that packs to nothing. Without a branch: whether a
// cell is empty, and what it holds, follows no pattern a processor could predict.
inline uint64_t packed_entry(TrackCell cell, uint32_t channel) {
    const uint32_t effect = packed_effects.entries[cell.command & 15][cell.parameter];
    // 0 or 1, and used only in arithmetic: a compiler turns a condition into a jump, which the
    // cells' randomness would mispredict.
    const auto has_note = static_cast<uint32_t>((cell.note | cell.instrument) != 0);
    const uint32_t flag = (effect & 0xC0u) | (has_note << 5);
    const uint64_t note =
        (note_bytes.bytes[cell.note & 63] | uint64_t{cell.instrument} << 8) * has_note;
    const uint64_t entry =
        (flag | channel) | note << 8 | uint64_t{effect >> 8} << (8 + (has_note << 4));
    // The flag byte counts only when something follows it.
    const uint64_t length =
        (1 + (has_note << 1) + (effect & 3u)) * static_cast<uint32_t>(flag != 0);
    return entry | length << 56;
}

// What the MTM loses in the cell, as its effect's row of the translation says and by a note cut
// in place of its note.
// kind is the cell's change kind from effect_changes, which the caller has looked up already.
void note_cell_changes(ConversionChanges& changes, TrackCell cell, uint32_t kind, uint32_t cut,
                       uint32_t pattern, uint32_t row, uint32_t channel) {
    if (kind != 0) {
        note_cell_change(changes, kind, pattern, row, channel, 0);
    }
    if (cut != 0) {
        note_cell_change(changes, RETRAK_CHANGE_EMPTY_SAMPLE_NOTE, pattern, row, channel,
                         cell.instrument);
    }
}

// Each channel's entries first, a track at a time, where one cell waits for no other; then the
// rows, each entry stored as eight bytes at once and the position moved on by its length. A
// song without empty samples (any_empty false) has no note to cut, and is not looked at for one.
template <bool any_empty>
uint32_t pack_rows(const TrackCell* const* tracks, const uint8_t* channels, uint32_t channel_count,
                   uint64_t empty_instruments, ConversionChanges* changes, uint32_t pattern,
                   uint8_t* out) {
    uint64_t entries[CHANNELS_PER_PATTERN][ROWS_PER_TRACK];
    for (uint32_t used = 0; used < channel_count; ++used) {
        uint32_t effects_seen = 0;
        // Bit 0 set when a cell names an empty sample's instrument, with a note or without:
        // a shift and an or a cell, where the note's test is left to the rare second look.
        uint64_t empty_named = 0;
        for (uint32_t row = 0; row < ROWS_PER_TRACK; ++row) {
            const TrackCell cell = tracks[used][row];
            entries[used][row] = packed_entry(cell, channels[used]);
            effects_seen |= packed_effects.entries[cell.command & 15][cell.parameter];
            if constexpr (any_empty) {
                empty_named |= empty_instruments >> (cell.instrument & 63);
            }
        }
        // Rare in any song: a track's cells are looked at again only when one loses something.
        if (((effects_seen & PACKED_CHANGE) | (empty_named & 1)) != 0) {
            for (uint32_t row = 0; row < ROWS_PER_TRACK; ++row) {
                const TrackCell cell = tracks[used][row];
                const uint32_t cut = any_empty ? cuts_note(cell, empty_instruments) : 0;
                const uint32_t kind =
                    effect_changes.cells[cell.command & 15][cell.parameter] & CHANGE_KIND_MASK;
                // Most cells of such a track lose nothing: passed over at a look-up.
                if ((cut | kind) == 0) {
                    continue;
                }
                if (cut != 0) {
                    // The note byte follows the flag byte.
                    entries[used][row] =
                        (entries[used][row] & ~uint64_t{0xFF00}) | uint64_t{S3M_NOTE_CUT} << 8;
                }
                if (changes != nullptr) {
                    note_cell_changes(*changes, cell, kind, cut, pattern, row, channels[used]);
                }
            }
        }
    }
    uint32_t position = 2;
    for (uint32_t row = 0; row < ROWS_PER_TRACK; ++row) {
        for (uint32_t used = 0; used < channel_count; ++used) {
            const uint64_t entry = entries[used][row];
            store_u64le(out + position, entry);
            position += static_cast<uint32_t>(entry >> 56);
        }
        out[position++] = 0;  // end of row
    }
    return position;
}

// The same with -r, where an offset's parameter depends on the channel's latest instrument:
// the branches here cost less than the rescale, whose call would spill a branch-free loop.
uint32_t pack_rows_rescaling_offsets(const ConverterState& state, const TrackCell* const* tracks,
                                     const uint8_t* channels, uint32_t channel_count,
                                     ConversionChanges* changes, uint32_t pattern, uint8_t* out) {
    const auto& effects = effect_lookup.effects;
    // 0-based sample of the channel's latest instrument in this pattern; 0 until one appears.
    uint8_t last_instrument[CHANNELS_PER_PATTERN] = {};
    // Whether one has appeared: a slide before it bends a note of another pattern's.
    bool instrument_seen[CHANNELS_PER_PATTERN] = {};
    uint32_t position = 2;
    for (uint32_t row = 0; row < ROWS_PER_TRACK; ++row) {
        for (uint32_t used = 0; used < channel_count; ++used) {
            const uint32_t channel = channels[used];
            const TrackCell cell = tracks[used][row];
            if ((cell.note | cell.instrument | cell.command | cell.parameter) == 0) {
                continue;
            }
            if (cell.instrument != 0) {
                last_instrument[channel] = static_cast<uint8_t>(cell.instrument - 1);
                instrument_seen[channel] = true;
            }
            const uint32_t sample = last_instrument[channel];
            const uint32_t cut = cuts_note(cell, state.empty_instruments);
            if (changes != nullptr) {
                const uint8_t changed = effect_changes.cells[cell.command & 15][cell.parameter];
                note_cell_changes(*changes, cell, changed & CHANGE_KIND_MASK, cut, pattern, row,
                                  channel);
                if ((changed & CHANGE_BENDS_PITCH) != 0 && instrument_seen[channel] &&
                    sample < state.sample_count &&
                    is_shrunk(state.mtm_samples[sample].length, true)) {
                    note_cell_change(*changes, RETRAK_CHANGE_SLIDE_ON_SHRUNK, pattern, row, channel,
                                     sample + 1);
                }
            }
            TranslatedEffect effect = effects[cell.command & 15][cell.parameter];
            if (cell.command == MTM_SAMPLE_OFFSET) {
                effect.parameter = rescale_offset(state, effect.parameter, sample);
                // O00 repeats the previous offset: an offset within the sample's first step
                // is the start of the sample, which the note plays without a command.
                if (effect.parameter == 0 && cell.parameter != 0) {
                    effect.command = S3M_NO_COMMAND;
                    if (changes != nullptr) {
                        note_cell_change(*changes, RETRAK_CHANGE_DROPPED_OFFSET, pattern, row,
                                         channel, sample + 1);
                    }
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
                out[position++] = cut != 0 ? S3M_NOTE_CUT : encode_note(cell.note);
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
    return position;
}
}  // namespace

namespace {
// The pattern's channels that are not on the empty track 0, in channel order, with each one's
// track (its rows follow one another in the store); returns how many. Channels on track 0
// pack to nothing in every row.
struct UsedChannels {
    const TrackCell* tracks[CHANNELS_PER_PATTERN];
    uint8_t channels[CHANNELS_PER_PATTERN];
    uint32_t count = 0;
};
UsedChannels used_channels(const ConverterState& state, uint32_t pattern) {
    UsedChannels used;
    for (uint32_t channel = 0; channel < CHANNELS_PER_PATTERN; ++channel) {
        const TrackCell* track = &pattern_cell(state.tracks, state.patterns, pattern, channel, 0);
        if (track != state.tracks.cells.get()) {
            used.tracks[used.count] = track;
            used.channels[used.count++] = static_cast<uint8_t>(channel);
        }
    }
    return used;
}
}  // namespace

uint32_t packed_pattern_bound(const ConverterState& state, uint32_t pattern) {
    return 2 + ROWS_PER_TRACK * (1 + 5 * used_channels(state, pattern).count);
}

uint16_t pack_pattern_into(const ConverterState& state, uint32_t pattern, uint8_t* out,
                           ConversionChanges* changes) {
    const UsedChannels used = used_channels(state, pattern);
    uint32_t position = 0;
    if (state.resample_large) {
        position = pack_rows_rescaling_offsets(state, used.tracks, used.channels, used.count,
                                               changes, pattern, out);
    } else if (state.empty_instruments != 0) {
        position = pack_rows<true>(used.tracks, used.channels, used.count, state.empty_instruments,
                                   changes, pattern, out);
    } else {
        position =
            pack_rows<false>(used.tracks, used.channels, used.count, 0, changes, pattern, out);
    }
    put_u16le(out, position);
    return static_cast<uint16_t>(position);
}
