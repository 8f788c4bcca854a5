// The report's records, read back as a program reading JSON Lines or CSV would see them.
#include <gtest/gtest.h>

#include "report.h"

namespace {

// The base record that tests copy and then alter. Fields not set here keep their defaults, which
// the records show as an empty reason, a truncated count of 0 and no changes.
Song converted_song() {
    Song song;
    song.input = "music/SONG.V2.MTM";
    song.output = "music/SONG.s3m";
    song.outcome = Outcome::converted;
    song.input_bytes = 123456;
    song.output_bytes = 98304;
    song.shrunk_samples = {3, 12};
    return song;
}

// The output name is fixed, and output_bytes and shrunk_samples stay unset, so such a CSV record
// ends in 5,0,,0,, whatever the name and reason are.
Song failed_song(const std::string& input, const std::string& reason) {
    Song song;
    song.input = input;
    song.output = "x.s3m";
    song.outcome = Outcome::failed;
    song.reason = reason;
    song.input_bytes = 5;
    return song;
}

// Whole records are compared, which pins the order of the fields, the lack of spaces and the
// closing newline as well as the values.
TEST(BatchReport, JsonLinesHaveEveryFieldOnOneLine) {
    // JSON Lines has no header, so a reader can parse every line as a record.
    EXPECT_EQ(report_header(ReportFormat::json_lines), "");
    EXPECT_EQ(report_record(ReportFormat::json_lines, converted_song()),
              "{\"input\":\"music/SONG.V2.MTM\",\"output\":\"music/SONG.s3m\","
              "\"outcome\":\"converted\",\"reason\":\"\",\"input_bytes\":123456,"
              "\"output_bytes\":98304,\"shrunk_samples\":[3,12],\"truncated\":0,"
              "\"changes\":[]}\n");
    // Empty values are written out, as 0 and [], rather than left out, so a skipped song has the
    // same fields as a converted one.
    Song skipped = converted_song();
    skipped.outcome = Outcome::skipped;
    skipped.reason = "music/SONG.s3m exists (-f replaces it)";
    skipped.output_bytes = 0;
    skipped.shrunk_samples.clear();
    EXPECT_EQ(report_record(ReportFormat::json_lines, skipped),
              "{\"input\":\"music/SONG.V2.MTM\",\"output\":\"music/SONG.s3m\","
              "\"outcome\":\"skipped\",\"reason\":\"music/SONG.s3m exists (-f replaces it)\","
              "\"input_bytes\":123456,\"output_bytes\":0,\"shrunk_samples\":[],"
              "\"truncated\":0,\"changes\":[]}\n");
    Song cut_short = converted_song();
    // The record gives missing_input_bytes under the name truncated.
    cut_short.missing_input_bytes = 486000;
    EXPECT_TRUE(report_record(ReportFormat::json_lines, cut_short)
                    .ends_with(",\"shrunk_samples\":[3,12],\"truncated\":486000,"
                               "\"changes\":[]}\n"));
}

// Each kind with its count and first place, its words in JSON; CSV gives them in short.
TEST(BatchReport, ChangesAreListedKindByKind) {
    Song song = converted_song();
    // The values are kind, plays_differently, count, pattern, row, channel and sample. A -1 marks
    // a part of the place that does not apply: JSON writes it as it is, while CSV leaves it out
    // and gives only "(sample 3)".
    song.changes = {{RETRAK_CHANGE_PATTERN_LOOP, false, 3, 2, 0, 4, 0},
                    {RETRAK_CHANGE_SHRUNK_SAMPLE, true, 2, -1, -1, -1, 3}};
    EXPECT_TRUE(
        report_record(ReportFormat::json_lines, song)
            .ends_with(",\"changes\":[{\"kind\":\"pattern-loop\",\"count\":3,"
                       "\"plays_differently\":false,\"pattern\":2,\"row\":0,\"channel\":4,"
                       "\"sample\":0,\"text\":\"3 pattern-loop cells (E6x) not written; "
                       "MultiTracker plays none (first at pattern 2, row 0, channel 4)\"},"
                       "{\"kind\":\"shrunk-sample\",\"count\":2,\"plays_differently\":true,"
                       "\"pattern\":-1,\"row\":-1,\"channel\":-1,\"sample\":3,\"text\":\"2 "
                       "samples longer than 64000 bytes shrunk to 64000 (-r), keeping 64000/L of "
                       "their bandwidth (first: sample 3)\"}]}\n"))
        << report_record(ReportFormat::json_lines, song);
    // The place 2/0/4 is pattern, row and channel. Changes are joined by semicolons, so the field
    // needs no quotes; the empty field after it is verify.
    EXPECT_EQ(report_record(ReportFormat::csv, song),
              "music/SONG.V2.MTM,music/SONG.s3m,converted,,123456,98304,3 12,0,"
              "pattern-loop 3 at 2/0/4; shrunk-sample 2 (sample 3),\n");
}

TEST(BatchReport, JsonStringsStayValidForAnyFileName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"say \"hi\".mtm", R"("say \"hi\".mtm")"},
        {"a\\b.mtm", R"("a\\b.mtm")"},
        {"line\nend\r\ttab.mtm", R"("line\nend\r\ttab.mtm")"},
        {"bell\x01"
         "del\x7F.mtm",
         R"("bell\u0001del\u007f.mtm")"},
        {"Ünï – 🎵.mtm", "\"Ünï – 🎵.mtm\""},
        // Bytes that are no UTF-8, as names from old archives are: Latin-1 characters.
        {"caf\xE9.mtm", R"("caf\u00e9.mtm")"},
        {"\xC0\x80.mtm", R"("\u00c0\u0080.mtm")"},              // an overlong zero
        {"\xED\xA0\x80.mtm", R"("\u00ed\u00a0\u0080.mtm")"},    // a surrogate
        {"\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},  // beyond U+10FFFF
        {"cut\xE2\x82", R"("cut\u00e2\u0082")"},                // a sequence cut short
    };
    for (const auto& [name, json] : cases) {
        const Song song = failed_song(name, "");
        const std::string record = report_record(ReportFormat::json_lines, song);
        const std::string prefix = "{\"input\":";
        ASSERT_TRUE(record.starts_with(prefix)) << record;
        // The input is the first field, so its value starts right after the prefix. The compared
        // length takes in the closing quote, so extra characters at the end of the name would be
        // noticed.
        EXPECT_EQ(record.substr(prefix.size(), json.size()), json) << json;
        // The first newline must be the last character: one inside a name may not split the record
        // in two.
        EXPECT_EQ(record.find('\n'), record.size() - 1) << json;
    }
}

// A comma, a quote or a newline in a field makes it quoted, with inner quotes doubled. The shrunk
// samples are joined by a space, so that list stays bare.
TEST(BatchReport, CsvHasAHeaderAndQuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(report_header(ReportFormat::csv),
              "input,output,outcome,reason,input_bytes,output_bytes,shrunk_samples,truncated,"
              "changes,verify\n");
    EXPECT_EQ(report_record(ReportFormat::csv, converted_song()),
              "music/SONG.V2.MTM,music/SONG.s3m,converted,,123456,98304,3 12,0,,\n");
    Song cut_short = converted_song();
    cut_short.missing_input_bytes = 486000;
    EXPECT_EQ(report_record(ReportFormat::csv, cut_short),
              "music/SONG.V2.MTM,music/SONG.s3m,converted,,123456,98304,3 12,486000,,\n");
    EXPECT_EQ(
        report_record(ReportFormat::csv,
                      failed_song("a, b \"c\".mtm", "a, b \"c\".mtm is not of a known format")),
        "\"a, b \"\"c\"\".mtm\",x.s3m,failed,\"a, b \"\"c\"\".mtm is not of a known "
        "format\",5,0,,0,,\n");
    // The newline stays raw inside the quotes, so one CSV record can span two lines and a reader
    // must not split the text at newlines.
    EXPECT_EQ(report_record(ReportFormat::csv, failed_song("two\nlines.mtm", "no")),
              "\"two\nlines.mtm\",x.s3m,failed,no,5,0,,0,,\n");
}

// A name a spreadsheet would run as a formula comes out as text; inside a name those
// characters are plain.
TEST(BatchReport, CsvFieldsThatWouldBeFormulasAreGuarded) {
    // Only the first character decides. The field gets a leading apostrophe and is quoted even
    // where nothing else asks for it, as with +1.mtm; quotes inside are still doubled.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"=HYPERLINK(\"http://x\").mtm", "\"'=HYPERLINK(\"\"http://x\"\").mtm\""},
        {"+1.mtm", "\"'+1.mtm\""},
        {"-2.mtm", "\"'-2.mtm\""},
        {"@SUM(A1).mtm", "\"'@SUM(A1).mtm\""},
        {"\tcmd.mtm", "\"'\tcmd.mtm\""},
        {"a=b+c-d@e.mtm", "a=b+c-d@e.mtm"},
    };
    for (const auto& [name, field] : cases) {
        SCOPED_TRACE(name);
        Song song = failed_song(name, name + " is not of a known format");
        // The same name is used as the output, so one comparison checks the guard in both columns.
        song.output = name;
        const std::string record = report_record(ReportFormat::csv, song);
        EXPECT_TRUE(record.starts_with(field + "," + field + ",failed,")) << record;
    }
    // The JSON records are for programs, which run nothing: the names stay as they are.
    EXPECT_TRUE(report_record(ReportFormat::json_lines, failed_song("=1.mtm", ""))
                    .starts_with("{\"input\":\"=1.mtm\""));
}

TEST(BatchReport, OutcomesHaveTheirReportedNames) {
    EXPECT_STREQ(outcome_name(Outcome::converted), "converted");
    EXPECT_STREQ(outcome_name(Outcome::skipped), "skipped");
    EXPECT_STREQ(outcome_name(Outcome::failed), "failed");
    EXPECT_STREQ(outcome_name(Outcome::conflict), "conflict");
    // The reported name has a space where the enumerator has an underscore.
    EXPECT_STREQ(outcome_name(Outcome::not_started), "not started");
}

}  // namespace
