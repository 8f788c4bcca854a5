/*
 * Turns the words after the program's name into a ParsedCommandLine in one pass from left to
 * right, and holds the help text. Option words are looked up in one table, which also says whether
 * a value has to be taken from the same word or the next; apply_option then writes the result into
 * the options or the command. The first mistake found ends the parse with a one-line message.
 * Checks that need the whole line, a missing PATH and -q together with -v, wait until the loop is
 * done.
 */
#include "arguments.h"

#include <charconv>

#include "names.h"

namespace {

// Links a table row to its case in apply_option. That switch has no default, so an id without a
// case there would be accepted on the command line and do nothing.
enum class OptionId {
    output_folder,
    shrink,
    jobs,
    force,
    dry_run,
    quiet,
    verbose,
    report,
    follow_links,
    names,
    exclude,
    strict,
    verify,
    help,
    version
};

struct OptionRule {
    char letter;  // 0: long name only
    const char* name;
    // True makes the parser take a value whatever it looks like: in -o -f the folder is named -f,
    // and force stays off.
    bool takes_value;
    OptionId id;
};

// Both lookups return the first row that fits, so a letter or name used twice would hide the later
// row. The help text is written out separately and has to be changed along with this table.
constexpr OptionRule OPTION_TABLE[] = {
    {'o', "output", true, OptionId::output_folder},
    {'r', "shrink", false, OptionId::shrink},
    {'j', "jobs", true, OptionId::jobs},
    {'f', "force", false, OptionId::force},
    {'n', "dry-run", false, OptionId::dry_run},
    {'q', "quiet", false, OptionId::quiet},
    {'v', "verbose", false, OptionId::verbose},
    {0, "report", true, OptionId::report},
    {'L', "follow", false, OptionId::follow_links},
    {0, "names", true, OptionId::names},
    {0, "exclude", true, OptionId::exclude},
    {0, "strict", false, OptionId::strict},
    {0, "verify", false, OptionId::verify},
    {'h', "help", false, OptionId::help},
    {0, "version", false, OptionId::version},
};

const OptionRule* option_by_letter(char letter) {
    for (const OptionRule& option : OPTION_TABLE) {
        // Rows without a letter hold 0, so without the first test a zero character would find
        // --report.
        if (option.letter != 0 && option.letter == letter) {
            return &option;
        }
    }
    return nullptr;
}

// The whole name has to match, letter case included: --verb is unknown, not short for --verbose.
const OptionRule* option_by_name(const std::string& name) {
    for (const OptionRule& option : OPTION_TABLE) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

// How the option is written in messages: -j or --report.
std::string shown_name(const OptionRule& option) {
    return option.letter != 0 ? std::string("-") + option.letter : std::string("--") + option.name;
}

// Takes plain decimal digits from 1 to MAX_JOBS and leaves jobs as it was on failure: 8 and 256
// pass, while an empty text, +8, 0 and 257 do not.
bool parse_jobs(const std::string& text, unsigned& jobs) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is no digit and reports no error for it: 8x
    // gives 8 with stop at the x, so only the comparison with end refuses it. A number too large
    // for unsigned does come back as an error.
    if (error != std::errc() || stop != end || value < 1 || value > MAX_JOBS) {
        return false;
    }
    jobs = value;
    return true;
}

// Applies one option; false with parsed.error set when its value is no good.
bool apply_option(const OptionRule& option, const std::string& value, ParsedCommandLine& parsed) {
    BatchOptions& options = parsed.options;
    switch (option.id) {
        case OptionId::output_folder:
            // An empty name comes from --output= or an empty next word. In the options it means
            // that outputs go beside their inputs, so letting it through would drop the request
            // silently.
            if (value.empty()) {
                parsed.error = "-o needs a folder name";
                return false;
            }
            options.output_folder = value;
            break;
        case OptionId::shrink:
            options.shrink_long_samples = true;
            break;
        case OptionId::jobs:
            // A given 0 is refused, which leaves 0 in options.jobs to mean that no count was
            // given.
            if (!parse_jobs(value, options.jobs)) {
                parsed.error = "-j needs a number of songs at a time from 1 to " +
                               std::to_string(MAX_JOBS) + ", not '" + value + "'";
                return false;
            }
            break;
        case OptionId::force:
            options.force = true;
            break;
        case OptionId::dry_run:
            options.dry_run = true;
            break;
        case OptionId::quiet:
            options.quiet = true;
            break;
        case OptionId::verbose:
            options.verbose = true;
            break;
        case OptionId::report:
            // The format is set together with the file name, so the two still agree when a second
            // --report replaces the first.
            if (!report_format_for(value, options.report_format)) {
                parsed.error = "--report takes a file named *.jsonl, *.json or *.csv, or -, not '" +
                               value + "'";
                return false;
            }
            options.report_file = value;
            break;
        case OptionId::follow_links:
            options.follow_links = true;
            break;
        case OptionId::names:
            // Has to come before the assignment below, which would take a misspelt value for
            // first.
            if (value != "first" && value != "full") {
                parsed.error = "--names takes first or full, not '" + value + "'";
                return false;
            }
            options.names_full = value == "full";
            break;
        case OptionId::exclude:
            if (value.empty()) {
                parsed.error = "--exclude needs a pattern";
                return false;
            }
            options.excludes.push_back(value);
            break;
        case OptionId::strict:
            options.strict = true;
            break;
        case OptionId::verify:
            options.verify = true;
            break;
        case OptionId::help:
            // Parsing goes on from here, so a later mistake still wins: -h --bogus ends as a usage
            // error and not as help.
            parsed.command = Command::show_help;
            break;
        case OptionId::version:
            // Help wins in either order: it is kept here when it came first, and its own case
            // overwrites the version when it comes second.
            if (parsed.command != Command::show_help) {
                parsed.command = Command::show_version;
            }
            break;
    }
    return true;
}

// Both parameters are copies, so a caller can pass parsed.error of the very result it hands over.
ParsedCommandLine usage_error(ParsedCommandLine parsed, std::string error) {
    parsed.command = Command::usage_error;
    parsed.error = std::move(error);
    return parsed;
}

}  // namespace

bool report_to_standard_output(const BatchOptions& options) {
    return options.report_file == "-";
}

// Looks at the end of the name alone: Songs.JSONL gives JSON Lines, while songs.csv.txt gives
// false and leaves format unchanged.
bool report_format_for(const std::string& file_name, ReportFormat& format) {
    const std::string folded = fold_case(file_name);
    if (file_name == "-") {
        format = ReportFormat::json_lines;
        return true;
    }
    if (folded.ends_with(".jsonl")) {
        format = ReportFormat::json_lines;
        return true;
    }
    if (folded.ends_with(".json")) {
        format = ReportFormat::json;
        return true;
    }
    if (folded.ends_with(".csv")) {
        format = ReportFormat::csv;
        return true;
    }
    return false;
}

// Paths and options may be mixed: a.mtm -f b.mtm gives two paths and force.
ParsedCommandLine parse_command_line(const std::vector<std::string>& words) {
    ParsedCommandLine parsed;
    // Once set, all later words are paths, a second -- among them, which is how a file such as
    // -x.mtm can be named.
    bool options_ended = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Words shorter than two characters, the empty one included, end here as paths, so word[1]
        // below exists.
        if (options_ended || word.size() < 2 || word[0] != '-') {
            parsed.options.paths.push_back(word);  // "-" alone is a file of that name
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        if (word[1] == '-') {
            // --name, --name=value or --name value
            const size_t equals = word.find('=');
            // The position of the first = counts the two dashes, hence the 2 taken off: in
            // --jobs=8 it is 6, which leaves the 4 letters of jobs. Later = signs belong to the
            // value, so --exclude=a=b gives the pattern a=b.
            const std::string name =
                word.substr(2, equals == std::string::npos ? equals : equals - 2);
            const OptionRule* option = option_by_name(name);
            if (option == nullptr) {
                return usage_error(parsed, "unknown option '" + word + "'");
            }
            std::string value;
            if (equals != std::string::npos) {
                // The sign itself counts, not what follows it: --force= is refused too.
                if (!option->takes_value) {
                    return usage_error(parsed, "--" + name + " takes no value");
                }
                value = word.substr(equals + 1);
            } else if (option->takes_value) {
                if (i + 1 == words.size()) {
                    return usage_error(parsed, "--" + name + " needs a value");
                }
                // Steps i past the value, or the outer loop would read it again as a path or an
                // option.
                value = words[++i];
            }
            if (!apply_option(*option, value, parsed)) {
                return usage_error(parsed, parsed.error);
            }
            continue;
        }
        // -abc: letters bundled; a letter that takes a value takes the rest of the word, or
        // the next word.
        for (size_t k = 1; k < word.size(); ++k) {
            const OptionRule* option = option_by_letter(word[k]);
            if (option == nullptr) {
                return usage_error(parsed, std::string("unknown option '-") + word[k] + "'");
            }
            std::string value;
            if (option->takes_value) {
                if (k + 1 < word.size()) {
                    value = word.substr(k + 1);
                } else if (i + 1 < words.size()) {
                    value = words[++i];
                } else {
                    return usage_error(parsed, shown_name(*option) + " needs a value");
                }
                // The value has used up the word, so this ends the loop over its letters;
                // otherwise the 8 of -j8 would be looked up as an option.
                k = word.size();
            }
            if (!apply_option(*option, value, parsed)) {
                return usage_error(parsed, parsed.error);
            }
        }
    }
    // Help and version need no PATH, so only a conversion is held to this.
    if (parsed.command == Command::convert && parsed.options.paths.empty()) {
        return usage_error(parsed, "no PATH given");
    }
    // Opposites: which one a script meant is not for us to guess.
    if (parsed.options.quiet && parsed.options.verbose) {
        return usage_error(parsed, "-q and -v cannot be given together");
    }
    return parsed;
}

// The count is only printed, so the caller has to pass the one it would use without -j.
std::string help_text(unsigned default_jobs) {
    return "Usage: retrak-batch [OPTIONS] PATH...\n"
           "Converts MTM songs into S3M songs, many at a time. Each PATH is a song, or a folder\n"
           "whose files named *.mtm (in any letter case) are converted, in every subfolder.\n"
           "Each output goes beside its input, named as retrak names it (SONG.V2.MTM gives\n"
           "SONG.s3m). Existing outputs are skipped, and inputs whose outputs would be one\n"
           "file are not converted: both are reported.\n"
           "\n"
           "  -o, --output DIR   write the outputs under DIR, in the folders each input has\n"
           "                     below its PATH (created as needed); with several PATHs, each\n"
           "                     PATH's own name is kept as the first folder (DIR/d1/...)\n"
           "      --names MODE   first: cut the name at its first dot, as retrak does (the\n"
           "                     default); full: at its last (song.v2.mtm gives song.v2.s3m)\n"
           "      --exclude GLOB leave out every file and folder below a PATH whose name\n"
           "                     matches GLOB (*, ?, [a-z]); may be given more than once\n"
           "  -r, --shrink       shrink samples longer than 64000 bytes, as retrak -r does\n"
           "  -j, --jobs N       convert N songs at a time (default: " +
           std::to_string(default_jobs) +
           ", the cores it may use)\n"
           "  -f, --force        replace existing outputs instead of skipping them\n"
           "  -n, --dry-run      say what would be done, and write nothing\n"
           "      --strict       fail songs whose files are cut short instead of converting\n"
           "                     them with their missing bytes as zeros (with a warning)\n"
           "      --verify       play each song and its conversion in libopenmpt and compare\n"
           "                     them by ear: order by order and each channel's balance\n"
           "  -q, --quiet        print only failures and conflicts\n"
           "  -v, --verbose      print a line for every song on standard output\n"
           "      --report FILE  write one record per input to FILE: JSON Lines when it ends\n"
           "                     in .jsonl (or .json), CSV when it ends in .csv; JSON Lines on\n"
           "                     standard output for -\n"
           "  -L, --follow       follow symbolic links to folders\n"
           "  -h, --help         print this help\n"
           "      --version      print the version\n"
           "\n"
           "Exit status: 0 when every song was converted or skipped, 1 when any failed,\n"
           "conflicted or was not started, 2 for a mistake on the command line.\n";
}
