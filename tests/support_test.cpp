/*
 * Checks the support helpers by calling them directly: rounding to 16, padding and word writes
 * through an OutputStream, zeroed allocation and output naming. The stream tests write into a
 * temporary file, read it back with written_bytes, and check separately the position the stream
 * counts for itself. Failed allocations arrive as a thrown ConversionFailure, which failure_of
 * turns into text to compare.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "driver/output_name.h"
#include "support/alloc.h"
#include "support/failure.h"
#include "support/paragraph.h"

namespace {

// The rewind makes reading start at the first byte, so everything written comes back. The file
// stays open and the caller closes it.
std::vector<uint8_t> written_bytes(FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::vector<uint8_t> bytes;
    // An int, since a stored 0xFF byte must stay distinct from EOF or the loop would stop early.
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    return bytes;
}

TEST(ParagraphAlign, RoundsUpToSixteen) {
    // The last case has a result of 33 bits, so rounding done in 32 bits would give 0.
    const std::pair<uint64_t, uint64_t> cases[] = {
        {0, 0}, {1, 16}, {16, 16}, {17, 32}, {100, 112}, {0xFFFFFFF1ull, 0x100000000ull}};
    for (const auto& [position, aligned] : cases) {
        EXPECT_EQ(paragraph_align(position), aligned) << position;
    }
}

TEST(PadToParagraph, WritesFillUpToTheNextBoundary) {
    const std::pair<uint64_t, size_t> cases[] = {{0, 0},  {16, 0}, {96, 0},
                                                 {1, 15}, {15, 1}, {100, 12}};
    for (const auto& [position, fill_count] : cases) {
        // The file is empty whatever position the stream starts at, so it ends up holding the fill
        // alone: from 100, 12 bytes up to 112.
        OutputStream out{std::tmpfile(), nullptr, position};
        pad_to_paragraph(out);
        const std::vector<uint8_t> bytes = written_bytes(out.file);
        EXPECT_EQ(bytes, std::vector<uint8_t>(fill_count, 0x80)) << position;
        EXPECT_EQ(out.position % 16, 0u);
        std::fclose(out.file);
    }
}

TEST(WriteWord, WritesLowSixteenBitsLittleEndian) {
    OutputStream out{std::tmpfile(), nullptr, 0};
    write_word(0x1234, out);
    write_word(0x10000, out);
    EXPECT_EQ(written_bytes(out.file), (std::vector<uint8_t>{0x34, 0x12, 0x00, 0x00}));
    EXPECT_EQ(out.position, 4u);
    std::fclose(out.file);
}

TEST(AllocOrExit, ReturnsZeroFilledBlock) {
    Block<uint8_t> block(static_cast<uint8_t*>(alloc_or_exit(3, 5)));
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(block[i], 0);
    }
}

// The message a failed request ends its conversion with; empty when it did not fail.
std::string failure_of(uint32_t count, uint32_t size) {
    try {
        std::free(alloc_or_exit(count, size));
    } catch (const ConversionFailure& failure) {
        return failure.message;
    }
    return {};
}

TEST(AllocOrExit, RefusesZeroBytes) {
    EXPECT_EQ(failure_of(0, 16), "Error allocating 0 bytes.\n");
    EXPECT_EQ(failure_of(5, 0), "Error allocating 0 bytes.\n");
}

TEST(AllocOrExit, ReportsTheTrueProductOfAnOversizedRequest) {
    // The product is 2^32, which 32-bit arithmetic would wrap to 0 and report as 0 bytes.
    EXPECT_EQ(failure_of(0x10000, 0x10000), "Error allocating 4294967296 bytes.\n");
}

TEST(OutputName, SitsBesideTheInputCutAtTheFirstDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"SONG.MTM", "SONG.s3m"},
        {"SONG", "SONG.s3m"},
        {"SONG.V2.MTM", "SONG.s3m"},
        {"song.mtm", "song.s3m"},
        {"music.v2/SONG.V2.MTM", "music.v2/SONG.s3m"},
        {"../x.mtm", "../x.s3m"},
        {"/abs/dir.d/a b.mtm", "/abs/dir.d/a b.s3m"},
        {"dir/", "dir/.s3m"},
        {".song.mtm", ".s3m"},  // a hidden file's name is all extension
        {"d/.x.mtm", "d/.s3m"},
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(derive_output_name(input), output) << input;
    }
}

}  // namespace
