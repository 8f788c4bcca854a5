/*
 * Checks format detection on short byte strings, through a file and through memory, and the row
 * that closes the table of known formats.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/format_detection.h"

namespace {

// Detected from a file and from the same bytes in memory; the two must agree.
FormatId detect_bytes(const std::string& bytes) {
    InputStream in_file;
    in_file.file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), in_file.file);
    std::fflush(in_file.file);  // a file is read by position, past the stream
    const FormatId from_file = detect_format(in_file);
    std::fclose(in_file.file);

    InputStream in_memory;
    // The stream borrows the string's bytes, which outlive it here.
    in_memory.data = reinterpret_cast<const uint8_t*>(bytes.data());
    in_memory.size = bytes.size();
    EXPECT_EQ(detect_format(in_memory), from_file) << '"' << bytes << '"';
    return from_file;
}

TEST(DetectFormat, RecognisesOnlyTheExactSignature) {
    // The three letters alone are enough, in upper case and at the very start. The case with a
    // zero byte passes its length, since a plain literal would end at that byte.
    const std::pair<std::string, FormatId> cases[] = {
        {"", FORMAT_NONE},
        {"MT", FORMAT_NONE},
        {"MTM", FORMAT_MTM},
        {"mtm\x10", FORMAT_NONE},
        {std::string("M\0M", 3), FORMAT_NONE},
        {"MTM\x10 whatever follows", FORMAT_MTM},
        {"XMTM", FORMAT_NONE},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(detect_bytes(bytes), expected) << '"' << bytes << '"';
    }
}

TEST(DetectFormat, TableEndsWithTheAllZeroRow) {
    // Index 1 holds while one format precedes the closing row; another format moves it.
    const FormatEntry& last = known_formats[1];
    EXPECT_STREQ(last.signature, "");
    EXPECT_EQ(last.format_id, FORMAT_NONE);
}

}  // namespace
