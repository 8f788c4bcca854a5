#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/format_detection.h"

namespace {

FormatId detect_bytes(const std::string& bytes) {
    FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    const FormatId format = detect_format(file);
    std::fclose(file);
    return format;
}

TEST(DetectFormat, RecognisesOnlyTheExactSignature) {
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
    const FormatEntry& last = known_formats[1];
    EXPECT_STREQ(last.signature, "");
    EXPECT_EQ(last.format_id, FORMAT_NONE);
}

}  // namespace
