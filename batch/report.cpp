/*
 * Writes each song as one record of a report, either a CSV row or a JSON object on its own line.
 * The caller puts report_header once before the records, then appends report_record for each song;
 * for JSON the header is empty. Text passes through csv_field or json_string on its way out, which
 * keep names with odd characters from breaking the format. Changes and sound results become one
 * readable field in CSV but structured values in JSON. The functions share no state, so records
 * can be made in any order.
 */
#include "report.h"

#include <cstdio>

#include "messages.h"

#include <string_view>

namespace {

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
size_t utf8_sequence_length(const std::string& text, size_t i) {
    // The cast matters because char may be signed, and bytes from 0x80 on would then compare as
    // negative.
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t lowest = 0;
    // C0 and C1 are left out because they could only start overlong forms, and leads above F4
    // because they lie past the last code point. lowest is the smallest code that needs the given
    // length.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before the loop reads its later
    // bytes.
    if (i + length > text.size()) {
        return 0;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9 that leaves 3, and 3 << 6 | 0x29 gives E9.
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (next & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // The form of the bytes is not enough: E0 80 AF decodes to 2F, below 0x800, and is overlong,
    // ED A0 80 is the surrogate D800, and F4 90 80 80 is 110000, past the last code point.
    return code < lowest || code > 0x10FFFF || surrogate ? 0 : length;
}

std::string hex4(unsigned value) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        text += digits[(value >> shift) & 0xF];
    }
    return text;
}

// A JSON string. File names need not be UTF-8 (songs from old archives often are not): a byte
// outside a well-formed sequence is written as the Latin-1 character of its value, so every
// record is valid JSON and the name stays readable.
std::string json_string(const std::string& text) {
    std::string json = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c == '\n') {
            json += "\\n";
        } else if (c == '\r') {
            json += "\\r";
        } else if (c == '\t') {
            // JSON forbids raw characters below 0x20 in a string; 0x7F is allowed but is escaped
            // as well.
            json += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            json += hex4(c);
        } else if (c < 0x80) {
            json += static_cast<char>(c);
        } else if (const size_t length = utf8_sequence_length(text, i); length != 0) {
            // The whole sequence is copied at once and i moves past it, so the continue must skip
            // the single step at the loop's end.
            json.append(text, i, length);
            i += length;
            continue;
        } else {
            json += hex4(c);
        }
        ++i;
    }
    return json + "\"";
}

// A CSV field, quoted when it holds a separator, a quote or a line end. A spreadsheet runs a
// field that starts with = + - @ (or a tab or a carriage return) as a formula, as a song
// named "=HYPERLINK(...).mtm" would have it: a ' before it shows it as text.
std::string csv_field(const std::string& text) {
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
    // A formula field goes on to be quoted even when it holds no separator, since the ' has to be
    // added.
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    // The field =1,"a" becomes "'=1,""a""": the ' goes inside the opening quote, and each quote in
    // the text is doubled.
    std::string quoted = formula ? "\"'" : "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// The separator suits the format: a space keeps the list in one CSV field without quoting, and a
// comma makes the items of a JSON array. An empty list gives "", which the JSON record turns into
// [].
std::string joined_numbers(const std::vector<uint32_t>& numbers, const char* separator) {
    std::string text;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i != 0) {
            text += separator;
        }
        text += std::to_string(numbers[i]);
    }
    return text;
}

// "vibrato-waveform 9 at 9/19/8; shrunk-sample 4 (sample 2); cut-short 169": each kind, its
// count and its first place (pattern/row/channel) or sample.
std::string csv_changes(const std::vector<retrak::Change>& changes) {
    std::string text;
    for (const retrak::Change& change : changes) {
        text += (text.empty() ? "" : "; ") + retrak::change_name(change.kind) + " " +
                std::to_string(change.count);
        // A negative pattern means the change has no place in the song, and sample 0 that it has
        // no sample. When both are known, only the place is written.
        if (change.pattern >= 0) {
            text += " at " + std::to_string(change.pattern) + "/" + std::to_string(change.row) +
                    "/" + std::to_string(change.channel);
        } else if (change.sample != 0) {
            text += " (sample " + std::to_string(change.sample) + ")";
        }
    }
    return text;
}

// Unlike the CSV text, this writes the place and sample even when they are unset, so a reader must
// itself take a negative pattern or sample 0 as none. No changes give [].
std::string json_changes(const std::vector<retrak::Change>& changes) {
    std::string json = "[";
    for (size_t i = 0; i < changes.size(); ++i) {
        const retrak::Change& change = changes[i];
        json += std::string(i == 0 ? "" : ",") +
                "{\"kind\":" + json_string(retrak::change_name(change.kind)) +
                ",\"count\":" + std::to_string(change.count) +
                ",\"plays_differently\":" + (change.plays_differently ? "true" : "false") +
                ",\"pattern\":" + std::to_string(change.pattern) +
                ",\"row\":" + std::to_string(change.row) +
                ",\"channel\":" + std::to_string(change.channel) +
                ",\"sample\":" + std::to_string(change.sample) +
                ",\"text\":" + json_string(retrak::describe(change)) + "}";
    }
    return json + "]";
}

// The value must be finite, as JSON has no form for nan or inf, and the numeric locale must be one
// with a decimal point, which snprintf follows.
std::string json_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// ',"verify":{...}' for a song judged by ear, nothing for the others.
std::string json_sound(const SoundCheck& sound) {
    // The verdict's number is the index, so this order must match the enumerators of SoundCheck.
    // The empty first name is a placeholder for not_checked, which returns before the lookup.
    static const char* const verdict_names[] = {"", "same", "differs", "not judged"};
    if (sound.verdict == SoundCheck::not_checked) {
        return "";
    }
    return ",\"verify\":{\"verdict\":" + json_string(verdict_names[sound.verdict]) +
           ",\"reason\":" + json_string(sound.reason) +
           ",\"order\":" + std::to_string(sound.order) +
           ",\"correlation\":" + json_number(sound.correlation) +
           ",\"level_db\":" + json_number(sound.level_db) +
           ",\"balance_channel\":" + std::to_string(sound.balance_channel) +
           ",\"balance_shift_db\":" + json_number(sound.balance_shift_db) +
           ",\"cause\":" + json_string(sound.cause) + ",\"seconds\":" + json_number(sound.seconds) +
           "}";
}

}  // namespace

// report_record puts these names into both formats without quoting or escaping, so they must stay
// free of commas, quotes and backslashes.
const char* outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::to_convert:
            return "to convert";
        case Outcome::converted:
            return "converted";
        case Outcome::skipped:
            return "skipped";
        case Outcome::failed:
            return "failed";
        case Outcome::conflict:
            return "conflict";
        case Outcome::not_started:
            return "not started";
    }
    return "";
}

std::string report_header(ReportFormat format) {
    if (format == ReportFormat::csv) {
        // The column order must match the order in which report_record joins its CSV fields; JSON
        // records name their own fields and need no header.
        return "input,output,outcome,reason,input_bytes,output_bytes,shrunk_samples,truncated,"
               "changes,verify\n";
    }
    return "";
}

std::string report_record(ReportFormat format, const Song& song) {
    if (format == ReportFormat::csv) {
        // Only the free text goes through csv_field; the numbers, the space-separated list and the
        // outcome names hold nothing that needs quoting.
        return csv_field(song.input) + "," + csv_field(song.output) + "," +
               outcome_name(song.outcome) + "," + csv_field(song.reason) + "," +
               std::to_string(song.input_bytes) + "," + std::to_string(song.output_bytes) + "," +
               joined_numbers(song.shrunk_samples, " ") + "," +
               std::to_string(song.missing_input_bytes) + "," +
               csv_field(csv_changes(song.changes)) + "," + csv_field(sound_text(song.sound)) +
               "\n";
    }
    // "truncated" is the number of missing bytes, not a flag. json_sound comes last because it
    // brings its own leading comma or nothing at all, so the object closes properly either way.
    return "{\"input\":" + json_string(song.input) + ",\"output\":" + json_string(song.output) +
           ",\"outcome\":\"" + outcome_name(song.outcome) +
           "\",\"reason\":" + json_string(song.reason) +
           ",\"input_bytes\":" + std::to_string(song.input_bytes) +
           ",\"output_bytes\":" + std::to_string(song.output_bytes) + ",\"shrunk_samples\":[" +
           joined_numbers(song.shrunk_samples, ",") +
           "],\"truncated\":" + std::to_string(song.missing_input_bytes) +
           ",\"changes\":" + json_changes(song.changes) + json_sound(song.sound) + "}\n";
}
