// Runs the built retrak-batch as a user runs it, on trees of songs the tests make, and reads
// what it leaves: files, standard output and error, the report.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli_runner.h"

using BatchRun = SeparateRun;

// The summary is the last line of standard error; its time varies, and is taken out.
std::string summary_of(const BatchRun& run);
// Standard error's lines before the summary.
std::vector<std::string> lines_before_summary(const BatchRun& run);

// The value of key in one JSON record of the report: a string's text (escapes decoded, \u
// escapes below 0x100 as that byte), or a number, an array or an object as written.
std::string json_field(const std::string& record, const std::string& key);

// The fields of one CSV line (quotes removed, "" read as ").
std::vector<std::string> csv_fields(const std::string& line);

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Everything below root: "dir", "link:" and its target, or "file:" and the bytes, by path.
std::map<std::string, std::string> tree_of(const fs::path& root);

// Names of the temporary files a conversion in progress leaves, anywhere below root.
std::vector<std::string> temporary_files_below(const fs::path& root);

// Reads what the terminal shows into screen until want appears in it (at once for an empty
// want), the program closes its side, or a minute has gone by (the progress line is redrawn
// for as long as the batch runs).
void read_screen(int terminal, std::string& screen, const std::string& want);

class BatchCli : public Cli {
  protected:
    BatchRun run_batch(const std::vector<std::string>& args,
                       const std::function<void()>& before_exec = {}) const;

    // Writes a song below dir, making its folders.
    void put(const std::string& name, const std::vector<uint8_t>& bytes) const;
    void put(const std::string& name, const MtmSong& song) const { put(name, mtm_bytes(song)); }
    void put_text(const std::string& name, const std::string& text) const;

    // What retrak writes for the file at name below dir, with the given switches.
    std::string retrak_output_for(const std::string& name,
                                  const std::vector<std::string>& switches = {}) const;
};
