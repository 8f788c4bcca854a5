// The command line of retrak-batch, read in memory.
#include <gtest/gtest.h>

#include "arguments.h"

namespace {

// One row of the table: the words given to the parser, and a function that turns a default
// BatchOptions into the result those words should give. Storing the edit and not a whole struct
// keeps a row down to the fields its words touch.
struct CommandLineCase {
    std::vector<std::string> words;
    // What the case changes from the defaults; everything else must keep its default.
    std::function<void(BatchOptions&)> expect;
};

// Edits a fresh BatchOptions with the row's function and compares it with the parsed one field by
// field, so an option that also disturbs another compared field fails too. A field added to
// BatchOptions is covered only once it has its own EXPECT_EQ in this loop.
TEST(BatchCommandLine, ReadsOptionsWrittenEveryUsualWay) {
    const std::vector<CommandLineCase> cases = {
        {{}, [](BatchOptions&) {}},
        {{"a", "b c", "-"},
         [](BatchOptions& o) {
             // A lone dash is a PATH like the others, and a word with a space in it stays one
             // PATH.
             o.paths = {"a", "b c", "-"};
         }},
        {{"-r", "-f", "-n", "-L"},
         [](BatchOptions& o) {
             o.shrink_long_samples = o.force = o.dry_run = o.follow_links = true;
         }},
        {{"-rfnL"},
         [](BatchOptions& o) {
             o.shrink_long_samples = o.force = o.dry_run = o.follow_links = true;
         }},
        {{"--shrink", "--force", "--dry-run", "--follow"},
         [](BatchOptions& o) {
             o.shrink_long_samples = o.force = o.dry_run = o.follow_links = true;
         }},
        {{"-j4"}, [](BatchOptions& o) { o.jobs = 4; }},
        {{"-j", "4"}, [](BatchOptions& o) { o.jobs = 4; }},
        {{"--jobs=256"}, [](BatchOptions& o) { o.jobs = 256; }},
        {{"--jobs", "1"}, [](BatchOptions& o) { o.jobs = 1; }},
        {{"-rj2"},
         [](BatchOptions& o) {
             // Letters in one word are read left to right: r is a flag, then j takes the rest of
             // the word, 2, as its value.
             o.shrink_long_samples = true;
             o.jobs = 2;
         }},
        {{"-oout"}, [](BatchOptions& o) { o.output_folder = "out"; }},
        {{"-o", "out dir"}, [](BatchOptions& o) { o.output_folder = "out dir"; }},
        {{"--output=-x"}, [](BatchOptions& o) { o.output_folder = "-x"; }},
        {{"--report", "r.jsonl"}, [](BatchOptions& o) { o.report_file = "r.jsonl"; }},
        {{"--report=log.JSON"},
         [](BatchOptions& o) {
             // The ending picks the format whatever its case, while the file name is kept as
             // typed. The rows for r.jsonl and - leave report_format at its default.
             o.report_file = "log.JSON";
             o.report_format = ReportFormat::json;
         }},
        {{"--report", "r.Csv"},
         [](BatchOptions& o) {
             o.report_file = "r.Csv";
             o.report_format = ReportFormat::csv;
         }},
        {{"--report", "-"}, [](BatchOptions& o) { o.report_file = "-"; }},
        {{"--names", "full"}, [](BatchOptions& o) { o.names_full = true; }},
        {{"--names=full", "--names", "first"}, [](BatchOptions&) {}},
        {{"--exclude", "*.bak", "--exclude=old*"},
         [](BatchOptions& o) {
             // Repeated --exclude patterns add up in the order given, whereas a repeated --names
             // keeps the last one, which is why the row before this one expects plain defaults.
             o.excludes = {"*.bak", "old*"};
         }},
        {{"--strict"}, [](BatchOptions& o) { o.strict = true; }},
        {{"-q"}, [](BatchOptions& o) { o.quiet = true; }},
        {{"-v"}, [](BatchOptions& o) { o.verbose = true; }},
        {{"-qq", "--quiet"}, [](BatchOptions& o) { o.quiet = true; }},
    };
    for (const CommandLineCase& c : cases) {
        // Every case also names a PATH after its options, which must stay a PATH.
        std::vector<std::string> words = c.words;
        // An option that wrongly took the next word as its value would swallow this one: after -j
        // 4, the 4 belongs to -j and music is still a PATH.
        words.push_back("music");
        std::string shown;
        // Brackets keep the word borders visible in a failure: -o followed by "out dir" shows as
        // [-o] [out dir].
        for (const std::string& word : words) {
            shown += "[" + word + "] ";
        }
        SCOPED_TRACE(shown);
        const ParsedCommandLine parsed = parse_command_line(words);
        // ASSERT, because the options mean nothing unless the words parsed. It ends the whole test
        // at the first such row.
        ASSERT_EQ(parsed.command, Command::convert) << parsed.error;
        BatchOptions expected;
        // Must run before music is added: the row with three paths assigns the whole list and
        // would wipe it out.
        c.expect(expected);
        expected.paths.push_back("music");
        const BatchOptions& got = parsed.options;
        EXPECT_EQ(got.paths, expected.paths);
        EXPECT_EQ(got.output_folder, expected.output_folder);
        EXPECT_EQ(got.shrink_long_samples, expected.shrink_long_samples);
        EXPECT_EQ(got.jobs, expected.jobs);
        EXPECT_EQ(got.force, expected.force);
        EXPECT_EQ(got.dry_run, expected.dry_run);
        EXPECT_EQ(got.quiet, expected.quiet);
        EXPECT_EQ(got.verbose, expected.verbose);
        EXPECT_EQ(got.follow_links, expected.follow_links);
        EXPECT_EQ(got.report_file, expected.report_file);
        EXPECT_EQ(got.report_format, expected.report_format);
        EXPECT_EQ(got.names_full, expected.names_full);
        EXPECT_EQ(got.excludes, expected.excludes);
        EXPECT_EQ(got.strict, expected.strict);
    }
}

TEST(BatchCommandLine, OptionsMayFollowPathsUntilDoubleDash) {
    const ParsedCommandLine parsed = parse_command_line({"a", "-r", "b", "--", "-f", "--help"});
    ASSERT_EQ(parsed.command, Command::convert);
    // The -- itself is dropped and the words after it are PATHs even when they look like options,
    // so --help does not turn the command into show_help.
    EXPECT_EQ(parsed.options.paths, (std::vector<std::string>{"a", "b", "-f", "--help"}));
    EXPECT_TRUE(parsed.options.shrink_long_samples);
    EXPECT_FALSE(parsed.options.force);
}

// Compares whole messages, so new wording in the parser has to be matched here. Some rows fix less
// obvious rules: -rx blames only the x, -j takes -1 as its value and then rejects it as out of
// range, and an empty folder is reported under -o even when written --output=.
TEST(BatchCommandLine, MistakesAreUsageErrorsThatSayWhat) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no PATH given"},
        {{"-r"}, "no PATH given"},
        {{"-x", "a"}, "unknown option '-x'"},
        {{"-rx", "a"}, "unknown option '-x'"},
        {{"--bogus", "a"}, "unknown option '--bogus'"},
        {{"--Force", "a"}, "unknown option '--Force'"},
        {{"a", "-j"}, "-j needs a value"},
        {{"a", "--report"}, "--report needs a value"},
        {{"-j", "0", "a"}, "-j needs a number of songs at a time from 1 to 256, not '0'"},
        {{"-j257", "a"}, "-j needs a number of songs at a time from 1 to 256, not '257'"},
        {{"-j", "4x", "a"}, "-j needs a number of songs at a time from 1 to 256, not '4x'"},
        {{"-j", "-1", "a"}, "-j needs a number of songs at a time from 1 to 256, not '-1'"},
        {{"--report", "r.txt", "a"},
         "--report takes a file named *.jsonl, *.json or *.csv, or -, not 'r.txt'"},
        {{"--report=csv", "a"},
         "--report takes a file named *.jsonl, *.json or *.csv, or -, not 'csv'"},
        {{"--names", "last", "a"}, "--names takes first or full, not 'last'"},
        {{"a", "--exclude"}, "--exclude needs a value"},
        {{"--exclude=", "a"}, "--exclude needs a pattern"},
        {{"--force=yes", "a"}, "--force takes no value"},
        {{"-o", "", "a"}, "-o needs a folder name"},
        {{"--output=", "a"}, "-o needs a folder name"},
        {{"-q", "-v", "a"}, "-q and -v cannot be given together"},
        {{"--verbose", "a", "--quiet"}, "-q and -v cannot be given together"},
        {{"-qv", "a"}, "-q and -v cannot be given together"},
    };
    for (const auto& [words, error] : cases) {
        SCOPED_TRACE(error);
        const ParsedCommandLine parsed = parse_command_line(words);
        EXPECT_EQ(parsed.command, Command::usage_error);
        EXPECT_EQ(parsed.error, error);
    }
}

TEST(BatchCommandLine, HelpAndVersionNeedNoPath) {
    EXPECT_EQ(parse_command_line({"-h"}).command, Command::show_help);
    EXPECT_EQ(parse_command_line({"a", "--help"}).command, Command::show_help);
    EXPECT_EQ(parse_command_line({"--version"}).command, Command::show_version);
    EXPECT_EQ(parse_command_line({"--version", "--help"}).command, Command::show_help);
    EXPECT_EQ(parse_command_line({"--help", "--version"}).command, Command::show_help);
    // A mistake still counts as one when help is asked for after it.
    EXPECT_EQ(parse_command_line({"-x", "--help"}).command, Command::usage_error);
}

TEST(BatchCommandLine, HelpNamesEveryOptionAndTheDefaultJobs) {
    // The 15 is looked for below as "(default: 15,", which shows that the text prints its
    // argument.
    const std::string help = help_text(15);
    EXPECT_TRUE(help.starts_with("Usage: retrak-batch [OPTIONS] PATH...\n"));
    for (const char* option :
         {"-o, --output DIR", "-r, --shrink", "-j, --jobs N", "-f, --force", "-n, --dry-run",
          "-q, --quiet", "-v, --verbose", "--report FILE", "-L, --follow", "--names MODE",
          "--exclude GLOB", "--strict", "-h, --help", "--version", "(default: 15,"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    // Measures each line without its newline. When no newline is left, end becomes npos, the last
    // piece runs to the end of the text and the loop stops; a text ending in a newline gives a
    // last piece of length 0.
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = help.find('\n', start);
        EXPECT_LE((end == std::string::npos ? help.size() : end) - start, 90u)
            << help.substr(start, end - start);
    }
}

}  // namespace
