// The command line of retrak-batch: options in the manner of gzip and rsync, read without
// touching any file.
#pragma once

#include <string>
#include <vector>

// json: one JSON array of the records, for a reader that takes a whole .json file.
enum class ReportFormat { json_lines, json, csv };

// The most conversions run at once. More gain nothing on one disk, and the core remembers the
// temporary files of at most this many for an interrupt.
constexpr unsigned MAX_JOBS = 256;

struct BatchOptions {
    std::vector<std::string> paths;
    std::string output_folder;  // empty: every output beside its input
    bool shrink_long_samples = false;
    unsigned jobs = 0;  // 0: one per core, which main then sets
    bool force = false;
    bool dry_run = false;
    bool quiet = false;
    bool verbose = false;
    bool follow_links = false;
    std::string report_file;  // empty: no report; "-": standard output
    ReportFormat report_format = ReportFormat::json_lines;
    bool names_full = false;            // outputs named by the input's name cut at its last dot
    std::vector<std::string> excludes;  // patterns of names below a PATH to leave out
    bool strict = false;                // a song cut short fails
    bool verify = false;                // each conversion judged by ear against its MTM
};

// The per-song lines go to standard output, unless the report does.
bool report_to_standard_output(const BatchOptions& options);

enum class Command { convert, show_help, show_version, usage_error };

struct ParsedCommandLine {
    Command command = Command::convert;
    BatchOptions options;
    std::string error;  // for a usage error: what was wrong, in one line
};

// words: the command line after the program's name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& words);

// The report's format by the file's extension, in any letter case: .jsonl gives JSON Lines,
// .json one JSON array, .csv CSV; "-" (standard output) gives JSON Lines. False for any other
// name.
bool report_format_for(const std::string& file_name, ReportFormat& format);

std::string help_text(unsigned default_jobs);
