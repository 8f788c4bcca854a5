#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "converter_state.h"
#include "s3m/effect_table.h"
#include "s3m/pattern_packer.h"

namespace {

// A loaded song of one pattern whose channel 0 plays the given track rows.
struct OnePattern {
    ConverterState state;
    explicit OnePattern(const std::vector<std::pair<int, TrackCell>>& rows, uint32_t channel = 0) {
        state.tracks.track_count = 1;
        state.tracks.cells = alloc_block<TrackCell>(2 * 64);
        for (const auto& [row, cell] : rows) {
            state.tracks.cells[64 + row] = cell;
        }
        state.patterns.pattern_count = 1;
        state.patterns.track_numbers = alloc_block<uint16_t>(32);
        state.patterns.track_numbers[channel] = 1;
    }
    std::vector<uint8_t> packed() const {
        const Block<uint8_t> buffer = pack_pattern(state, 0);
        return std::vector<uint8_t>(buffer.get(), buffer.get() + packed_length(buffer.get()));
    }
    // The bytes of row 0 without the row's end byte.
    std::vector<uint8_t> first_row() const {
        std::vector<uint8_t> bytes = packed();
        // A zero parameter or volume can sit inside an entry, so walk the entries.
        size_t position = 2;
        while (bytes[position] != 0) {
            const uint8_t flag = bytes[position++];
            position += ((flag & 0x20) ? 2 : 0) + ((flag & 0x40) ? 1 : 0) + ((flag & 0x80) ? 2 : 0);
        }
        return std::vector<uint8_t>(bytes.begin() + 2, bytes.begin() + static_cast<long>(position));
    }
};

TEST(PackPattern, EmptyPatternIsSixtySixBytes) {
    OnePattern song({});
    std::vector<uint8_t> expected(66, 0);
    expected[0] = 0x42;
    EXPECT_EQ(song.packed(), expected);
}

TEST(PackPattern, NoteAndInstrumentEncoding) {
    struct Case {
        TrackCell cell;
        std::vector<uint8_t> entry;
    };
    const std::vector<Case> cases = {
        {{0, 5, 0, 0}, {0x20, 0xFF, 5}},   // instrument alone: empty note
        {{1, 0, 0, 0}, {0x20, 0x21, 0}},   // note alone: instrument 0
        {{12, 3, 0, 0}, {0x20, 0x30, 3}},  // C, one octave up
        {{63, 63, 0, 0}, {0x20, 0x73, 63}},
        {{24, 99, 0, 0}, {0x20, 0x40, 99}},  // an instrument beyond any sample passes unchanged
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OnePattern({{0, c.cell}}).first_row(), c.entry) << int(c.cell.note);
    }
}

TEST(PackPattern, ChannelNumberInTheFlagAndUnusedChannelsPacked) {
    OnePattern song({{0, {12, 1, 0, 0}}}, 31);  // channel 31, far beyond any channel_count
    EXPECT_EQ(song.first_row(), (std::vector<uint8_t>{0x20 | 31, 0x30, 1}));
}

TEST(PackPattern, SetVolumeGoesToTheVolumeColumnZeroIncluded) {
    const std::pair<uint8_t, std::vector<uint8_t>> cases[] = {
        {0x50, {0x40, 64}}, {0x40, {0x40, 64}}, {0x20, {0x40, 0x20}}, {0x00, {0x40, 0}}};
    for (const auto& [parameter, entry] : cases) {
        EXPECT_EQ(OnePattern({{0, {0, 0, 12, parameter}}}).first_row(), entry) << int(parameter);
    }
    EXPECT_EQ(OnePattern({{0, {13, 2, 12, 0x10}}}).first_row(),
              (std::vector<uint8_t>{0x60, 0x31, 2, 0x10}));
}

struct EffectCase {
    uint8_t command;
    uint8_t parameter;
    uint8_t s3m_command;  // 0: no command
    uint8_t s3m_parameter;
};

TEST(TranslateEffect, EveryEffectAndExtendedSubCommand) {
    const EffectCase cases[] = {
        {0, 0x00, 0, 0},      {0, 0x37, 10, 0x37},  {1, 0x12, 6, 0x12},   {2, 0x34, 5, 0x34},
        {3, 0x08, 7, 0x08},   {4, 0x44, 8, 0x44},   {5, 0x10, 12, 0x10},  {6, 0x01, 11, 0x01},
        {7, 0x64, 18, 0x64},  {8, 0x80, 0, 0},      {8, 0x00, 0, 0},      {9, 0x40, 15, 0x40},
        {10, 0x0F, 4, 0x0F},  {11, 0x03, 2, 0x03},  {13, 0x10, 3, 0x10},  {15, 0x00, 1, 0x00},
        {15, 0x1F, 1, 0x1F},  {15, 0x20, 20, 0x20}, {15, 0xFF, 20, 0xFF}, {14, 0x03, 0, 0},
        {14, 0x13, 6, 0xF3},  {14, 0x23, 5, 0xF3},  {14, 0x33, 0, 0},     {14, 0x43, 0, 0},
        {14, 0x53, 19, 0x2B}, {14, 0x63, 0, 0},     {14, 0x73, 0, 0},     {14, 0x83, 19, 0x83},
        {14, 0x93, 17, 0x03}, {14, 0xA3, 4, 0x3F},  {14, 0xB3, 4, 0xF3},  {14, 0xC3, 19, 0xC3},
        {14, 0xD3, 19, 0xD3}, {14, 0xE3, 19, 0xE3}, {14, 0xF3, 0, 0},     {14, 0xAF, 4, 0xFF},
    };
    for (const EffectCase& c : cases) {
        const TranslatedEffect effect = translate_effect(c.command, c.parameter);
        EXPECT_EQ(effect.command, c.s3m_command) << int(c.command) << "/" << int(c.parameter);
        if (c.s3m_command != 0) {
            EXPECT_EQ(effect.parameter, c.s3m_parameter)
                << int(c.command) << "/" << int(c.parameter);
        }
        EXPECT_FALSE(effect.has_volume);
        // In a packed cell a command shows as flag 0x80; no command and no note: nothing.
        const std::vector<uint8_t> row =
            OnePattern({{0, {0, 0, c.command, c.parameter}}}).first_row();
        if (c.s3m_command == 0) {
            EXPECT_TRUE(row.empty());
        } else {
            EXPECT_EQ(row, (std::vector<uint8_t>{0x80, c.s3m_command, c.s3m_parameter}));
        }
    }
}

// The cells whose table translation S3M plays as another action, and their neighbours that
// keep the table's translation. `entry` is the packed cell without a note: flag 0x80 with the
// command, flag 0x40 with the volume, or nothing.
TEST(TranslateEffect, MendedCellsPlayTheMtmAction) {
    struct Case {
        uint8_t command;
        uint8_t parameter;
        std::vector<uint8_t> entry;
    };
    const std::vector<Case> cases = {
        // volume slide: both nibbles set, the high one wins
        {10, 0x11, {0x80, 4, 0x10}},
        {10, 0x1F, {0x80, 4, 0x10}},
        {10, 0xF2, {0x80, 4, 0xF0}},
        {10, 0xFF, {0x80, 4, 0xF0}},
        {10, 0x00, {}},
        {10, 0xF0, {0x80, 4, 0xF0}},  // neighbours: one nibble set
        {10, 0x0F, {0x80, 4, 0x0F}},
        {10, 0x10, {0x80, 4, 0x10}},
        {10, 0x01, {0x80, 4, 0x01}},
        // the slide part of 5xy and 6xy; 00 keeps the portamento or the vibrato going
        {5, 0x11, {0x80, 12, 0x10}},
        {5, 0x00, {0x80, 7, 0x00}},
        {5, 0x0F, {0x80, 12, 0x0F}},
        {5, 0xF0, {0x80, 12, 0xF0}},
        {6, 0x4A, {0x80, 11, 0x40}},
        {6, 0x00, {0x80, 8, 0x00}},
        {6, 0x01, {0x80, 11, 0x01}},
        // portamentos: 00 does nothing, E0 and above are capped at the largest ordinary slide
        {1, 0x00, {}},
        {1, 0xE0, {0x80, 6, 0xDF}},
        {1, 0xFF, {0x80, 6, 0xDF}},
        {1, 0xDF, {0x80, 6, 0xDF}},
        {1, 0x01, {0x80, 6, 0x01}},
        {2, 0x00, {}},
        {2, 0xF1, {0x80, 5, 0xDF}},
        {2, 0xDF, {0x80, 5, 0xDF}},
        // fine portamentos of 0 do nothing; FF0 and EF0 would repeat the last fine slide
        {14, 0x10, {}},
        {14, 0x11, {0x80, 6, 0xF1}},
        {14, 0x20, {}},
        {14, 0x2F, {0x80, 5, 0xFF}},
        // fine volume slides
        {14, 0xA0, {}},
        {14, 0xA1, {0x80, 4, 0x1F}},
        {14, 0xAF, {0x80, 4, 0xFF}},
        {14, 0xB0, {}},
        {14, 0xB1, {0x80, 4, 0xF1}},
        {14, 0xBE, {0x80, 4, 0xFE}},
        {14, 0xBF, {0x80, 4, 0xFE}},
        // finetune on S3M's scale, where 8 is no change
        {14, 0x50, {0x80, 19, 0x28}},
        {14, 0x51, {0x80, 19, 0x29}},
        {14, 0x57, {0x80, 19, 0x2F}},
        {14, 0x58, {0x80, 19, 0x20}},
        {14, 0x5F, {0x80, 19, 0x27}},
        // retrigger, cut and delay with y = 0
        {14, 0x90, {}},
        {14, 0x91, {0x80, 17, 0x01}},
        {14, 0xC0, {0x40, 0}},
        {14, 0xC1, {0x80, 19, 0xC1}},
        {14, 0xD0, {}},
        {14, 0xD1, {0x80, 19, 0xD1}},
        {14, 0xE0, {0x80, 19, 0xE0}},  // pattern delay 0 is no delay in both
    };
    std::set<const TranslationRow*> reached;
    for (const Case& c : cases) {
        reached.insert(&translation_row(c.command, c.parameter));
        EXPECT_EQ(OnePattern({{0, {0, 0, c.command, c.parameter}}}).first_row(), c.entry)
            << std::hex << int(c.command) << "/" << int(c.parameter);
    }
    for (size_t i = 0; i < effect_translation_rows; ++i) {
        if (effect_translation[i].mended[0] != 0) {
            EXPECT_TRUE(reached.count(&effect_translation[i]))
                << "no case for the mended row: " << effect_translation[i].mended;
        }
    }
}

// The mends reach exactly the cells listed for them, and every other cell keeps the plain
// translation: both written out here on their own, from the list and the two tables, and
// compared with the translation over all 16 x 256 effect and parameter pairs.
bool listed_for_mending(uint8_t command, uint8_t parameter) {
    const uint8_t x = parameter >> 4;
    const uint8_t y = parameter & 15;
    switch (command) {
        case 1:
        case 2:
            return parameter == 0 || parameter >= 0xE0;
        case 5:
        case 6:
        case 10:
            return parameter == 0 || (x != 0 && y != 0);
        case 14:
            return x == 5 ||
                   ((x == 1 || x == 2 || x == 9 || x == 10 || x == 11 || x == 12 || x == 13) &&
                    y == 0) ||
                   parameter == 0xBF;
        default:
            return false;
    }
}

TranslatedEffect plain_translation(uint8_t command, uint8_t parameter) {
    static constexpr uint8_t COMMANDS[16] = {10, 6, 5, 7, 8, 12, 11, 18, 0, 15, 4, 2, 0, 3, 0, 0};
    const uint8_t x = parameter >> 4;
    const uint8_t y = parameter & 15;
    const auto with = [](uint8_t s3m, int value) {
        return TranslatedEffect{s3m, static_cast<uint8_t>(value), false, 0};
    };
    if (command == 0 && parameter == 0) {
        return with(0, 0);
    }
    if (command == 12) {
        return TranslatedEffect{0, 0, true, std::min<uint8_t>(parameter, 64)};
    }
    if (command == 15) {
        return with(parameter < 0x20 ? 1 : 20, parameter);
    }
    if (command != 14) {
        return with(COMMANDS[command], COMMANDS[command] == 0 ? 0 : parameter);
    }
    switch (x) {
        case 1:
            return with(6, 0xF0 + y);
        case 2:
            return with(5, 0xF0 + y);
        case 5:
            return with(19, 0x20 + y);
        case 8:
            return with(19, 0x80 + y);
        case 9:
            return with(17, y);
        case 10:
            return with(4, y * 16 + 15);
        case 11:
            return with(4, 0xF0 + y);
        case 12:
        case 13:
        case 14:
            return with(19, parameter);
        default:
            return with(0, 0);
    }
}

TEST(TranslateEffect, MendsReachExactlyTheListedCells) {
    unsigned mended = 0;
    for (unsigned command = 0; command < 16; ++command) {
        for (unsigned parameter = 0; parameter < 256; ++parameter) {
            const auto c = static_cast<uint8_t>(command);
            const auto p = static_cast<uint8_t>(parameter);
            const bool listed = listed_for_mending(c, p);
            EXPECT_EQ(translation_row(c, p).mended[0] != 0, listed)
                << std::hex << command << "/" << parameter;
            mended += listed ? 1 : 0;
            if (listed) {
                continue;
            }
            const TranslatedEffect expected = plain_translation(c, p);
            const TranslatedEffect actual = translate_effect(c, p);
            EXPECT_EQ(actual.command, expected.command) << std::hex << command << "/" << parameter;
            EXPECT_EQ(actual.parameter, expected.parameter)
                << std::hex << command << "/" << parameter;
            EXPECT_EQ(actual.has_volume, expected.has_volume)
                << std::hex << command << "/" << parameter;
            EXPECT_EQ(actual.volume, expected.volume) << std::hex << command << "/" << parameter;
        }
    }
    EXPECT_EQ(mended, 768u);
}

TEST(PackPattern, CutAtTickZeroSilencesTheNoteItsCellStarts) {
    EXPECT_EQ(OnePattern({{0, {13, 2, 14, 0xC0}}}).first_row(),
              (std::vector<uint8_t>{0x60, 0x31, 2, 0}));
}

TEST(PackPattern, FullCellAndRowOrder) {
    OnePattern song({{0, {1, 2, 4, 0x44}}, {63, {0, 0, 13, 0}}});
    const std::vector<uint8_t> bytes = song.packed();
    // length, row 0: one entry + end, rows 1..62 empty, row 63: one entry + end
    ASSERT_EQ(bytes.size(), 2u + 6 + 62 + 4);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 2, bytes.begin() + 8),
              (std::vector<uint8_t>{0xA0, 0x21, 2, 8, 0x44, 0}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()),
              (std::vector<uint8_t>{0x80, 3, 0, 0}));
}

TEST(PackPattern, TwoCallsGiveIdenticalBytes) {
    OnePattern song({{0, {1, 2, 4, 0x44}}, {7, {30, 1, 9, 0x80}}, {9, {0, 0, 14, 0xA1}}});
    song.state.resample_large = true;
    EXPECT_EQ(song.packed(), song.packed());
}

TEST(PackPattern, DensestPatternFitsTheDocumentedMaximum) {
    ConverterState state;
    state.tracks.track_count = 1;
    state.tracks.cells = alloc_block<TrackCell>(2 * 64);
    for (int row = 0; row < 64; ++row) {
        state.tracks.cells[64 + row] = TrackCell{63, 63, 1, 0xFF};
    }
    state.patterns.pattern_count = 1;
    state.patterns.track_numbers = alloc_block<uint16_t>(32);
    for (int c = 0; c < 32; ++c) {
        state.patterns.track_numbers[c] = 1;
    }
    const Block<uint8_t> packed = pack_pattern(state, 0);
    EXPECT_EQ(packed_length(packed.get()), 10306);
}

}  // namespace
