// Every JSON record is read back by a strict reader written here, apart from the report's own
// code: it must be valid JSON and valid UTF-8 whatever bytes the file names hold, and a name
// must come back as it was (its well-formed UTF-8 as those characters, any other byte as the
// Latin-1 character of its value).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "report.h"

namespace {

// The code point of the well-formed UTF-8 sequence at text[i] and its length; length 0 when
// there is none. From the table of well-formed byte sequences, not from the report's code.
struct Decoded {
    uint32_t code = 0;
    size_t length = 0;
};

Decoded decode_utf8(const std::string& text, size_t i) {
    struct Range {
        uint8_t lead_low, lead_high, second_low, second_high;
        size_t length;
    };
    static const Range ranges[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
        return {lead, 1};
    }
    for (const Range& range : ranges) {
        if (lead < range.lead_low || lead > range.lead_high || i + range.length > text.size()) {
            continue;
        }
        if (byte(i + 1) < range.second_low || byte(i + 1) > range.second_high) {
            return {};
        }
        uint32_t code = lead & (0x7F >> range.length);
        for (size_t k = 1; k < range.length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                return {};
            }
            code = code << 6 | (byte(i + k) & 0x3F);
        }
        return {code, range.length};
    }
    return {};
}

// What a name must read back as.
std::vector<uint32_t> expected_characters(const std::string& name) {
    std::vector<uint32_t> characters;
    for (size_t i = 0; i < name.size();) {
        const Decoded decoded = decode_utf8(name, i);
        if (decoded.length == 0) {
            characters.push_back(static_cast<uint8_t>(name[i]));
            ++i;
        } else {
            characters.push_back(decoded.code);
            i += decoded.length;
        }
    }
    return characters;
}

// A strict reader of one JSON value; false at the first thing JSON does not allow.
struct Reader {
    const std::string& text;
    size_t at = 0;
    std::vector<std::vector<uint32_t>> strings;  // every string read, as characters

    bool hex4(uint32_t& value) {
        value = 0;
        for (int k = 0; k < 4; ++k, ++at) {
            if (at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at]))) {
                return false;
            }
            value = value * 16 + static_cast<uint32_t>(std::stoul(text.substr(at, 1), nullptr, 16));
        }
        return true;
    }

    bool string() {
        if (text[at] != '"') {
            return false;
        }
        ++at;
        std::vector<uint32_t> characters;
        while (at < text.size() && text[at] != '"') {
            const auto c = static_cast<uint8_t>(text[at]);
            if (c < 0x20) {
                return false;  // a control character must be escaped
            }
            if (c != '\\') {
                const Decoded decoded = decode_utf8(text, at);
                if (decoded.length == 0) {
                    return false;  // not UTF-8
                }
                characters.push_back(decoded.code);
                at += decoded.length;
                continue;
            }
            ++at;
            if (at >= text.size()) {
                return false;
            }
            const char escape = text[at++];
            static const std::string simple = "\"\\/bfnrt";
            static const uint32_t meaning[] = {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t'};
            if (const size_t k = simple.find(escape); k != std::string::npos) {
                characters.push_back(meaning[k]);
                continue;
            }
            uint32_t unit = 0;
            if (escape != 'u' || !hex4(unit)) {
                return false;
            }
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return false;  // a low surrogate alone
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                uint32_t low = 0;
                if (text.compare(at, 2, "\\u") != 0 || (at += 2, !hex4(low)) || low < 0xDC00 ||
                    low > 0xDFFF) {
                    return false;
                }
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            characters.push_back(unit);
        }
        if (at >= text.size()) {
            return false;
        }
        ++at;
        strings.push_back(characters);
        return true;
    }

    bool number() {
        const size_t start = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        return at > start && (at - start == 1 || text[start] != '0');
    }

    bool value() {
        if (at >= text.size()) {
            return false;
        }
        if (text[at] == '"') {
            return string();
        }
        if (text[at] == '[' || text[at] == '{') {
            const bool object = text[at] == '{';
            const char close = object ? '}' : ']';
            ++at;
            if (at < text.size() && text[at] == close) {
                ++at;
                return true;
            }
            for (;;) {
                if (object && (!string() || at >= text.size() || text[at++] != ':')) {
                    return false;
                }
                if (!value() || at >= text.size()) {
                    return false;
                }
                const char next = text[at++];
                if (next == close) {
                    return true;
                }
                if (next != ',') {
                    return false;
                }
            }
        }
        return number();
    }
};

// Reads the record made for a song of that input name; fails the test where it is not one
// valid JSON object on one line whose first string value is the name.
void expect_record_reads_back(const std::string& name) {
    Song song;
    song.input = name;
    song.output = name + ".s3m";
    song.outcome = Outcome::failed;
    song.reason = "Error opening " + name;
    const std::string record = report_record(ReportFormat::json_lines, song);
    ASSERT_TRUE(!record.empty() && record.back() == '\n');
    const std::string line = record.substr(0, record.size() - 1);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    Reader reader{line, 0, {}};
    ASSERT_TRUE(reader.value() && reader.at == line.size()) << "not JSON: " << line;
    ASSERT_GE(reader.strings.size(), 2u);
    EXPECT_EQ(reader.strings[1], expected_characters(name)) << line;
}

TEST(BatchReportJson, EveryByteAloneReadsBack) {
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        expect_record_reads_back(std::string("a") + static_cast<char>(byte) + "b.mtm");
    }
}

TEST(BatchReportJson, SequencesAtTheEdgesOfEachRangeReadBack) {
    const char* const names[] = {
        // The first and last character of each length, and around the surrogates.
        "\xC2\x80",
        "\xDF\xBF",
        "\xE0\xA0\x80",
        "\xEF\xBF\xBF",
        "\xED\x9F\xBF",
        "\xEE\x80\x80",
        "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF",
        // Overlong forms of each length.
        "\xC0\x80",
        "\xC1\xBF",
        "\xE0\x80\x80",
        "\xE0\x9F\xBF",
        "\xF0\x80\x80\x80",
        "\xF0\x8F\xBF\xBF",
        // Surrogates, alone and as a pair, and past the last character.
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xED\xA0\xBD\xED\xB2\xA9",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xFF",
        // Continuations alone, and sequences cut short by the end or by another character.
        "\x80",
        "\xBF",
        "\xC2",
        "\xE0\xA0",
        "\xF0\x90\x80",
        "\xE2\x82x",
        "\xF0\x9F\x8E\xB5\xB5",
    };
    for (const char* bytes : names) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        expect_record_reads_back(std::string("song ") + bytes + " end.mtm");
        expect_record_reads_back(bytes);
    }
}

TEST(BatchReportJson, RandomNamesReadBack) {
    std::mt19937 random(20261224);
    std::uniform_int_distribution<int> length(0, 24);
    // Bytes drawn mostly from the interesting ones, so that sequences, good and bad, are common.
    const std::vector<uint8_t> alphabet = {0x00, 0x09, 0x1F, '"',  '\\', '/',  'a',  0x7F,
                                           0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF,
                                           0xF0, 0xF4, 0xF5, 0xFF, 0x90, 0xA0, 0x9F, 0x8F};
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string name;
        for (int k = length(random); k > 0; --k) {
            name += static_cast<char>(alphabet[pick(random)]);
        }
        SCOPED_TRACE(testing::PrintToString(name));
        expect_record_reads_back(name);
        if (testing::Test::HasFailure()) {
            break;
        }
    }
}

}  // namespace
