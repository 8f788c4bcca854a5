/*
 * Turns what a finished batch run left behind into plain values a test can compare: report records
 * into field texts, standard error into lines and a summary, a folder into a map. The text helpers
 * rest on lines_of, while the BatchCli methods write songs below dir, start the program there and
 * get retrak's own output as the reference. A test normally puts its songs, calls run_batch and
 * then reads the results. Nothing is kept between calls except the screen text that read_screen's
 * caller owns.
 */
#include "batch_runner.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <regex>

// Searches for the quoted key and its colon as text, without parsing the record, so the first
// match counts and no space may follow the colon. A missing key fails the test without stopping
// it, and the caller goes on with an empty string.
std::string json_field(const std::string& record, const std::string& key) {
    const std::string label = "\"" + key + "\":";
    size_t i = record.find(label);
    if (i == std::string::npos) {
        ADD_FAILURE() << "no " << key << " in " << record;
        return "";
    }
    i += label.size();
    std::string value;
    if (record[i] == '"') {
        for (++i; i < record.size() && record[i] != '"'; ++i) {
            if (record[i] != '\\') {
                value += record[i];
                continue;
            }
            const char escaped = record[++i];
            if (escaped == 'u') {
                value += static_cast<char>(std::stoi(record.substr(i + 1, 4), nullptr, 16));
                i += 4;
            } else {
                value += escaped == 'n'   ? '\n'
                         : escaped == 'r' ? '\r'
                         : escaped == 't' ? '\t'
                                          : escaped;
            }
        }
        return value;
    }
    if (record[i] == '{') {
        // An object, as written: up to the brace that closes it, strings skipped.
        int depth = 0;
        bool in_string = false;
        // For {"b":{"c":1}} the depth goes 1, 2, 1, 0, and the text up to the second closing brace
        // is returned. A record that ends before depth 0 gives all that is left.
        for (size_t end = i; end < record.size(); ++end) {
            const char c = record[end];
            if (in_string) {
                in_string = c != '"' || record[end - 1] == '\\';
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                return record.substr(i, end + 1 - i);
            }
        }
        return record.substr(i);
    }
    // An array keeps its brackets; a number ends before the comma or brace, so "count":2, gives 2.
    const size_t end = record[i] == '[' ? record.find(']', i) + 1 : record.find_first_of(",}", i);
    return record.substr(i, end - i);
}

std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A doubled quote has to be tested before a single one, which would end the quoted part.
        // The line a,"b ""c"", d" gives two fields: a, and b "c", d. An empty line gives one empty
        // field.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    // A final line end adds no empty line, but empty lines inside the text are kept: "a\n\nb\n"
    // gives "a", "" and "b". Empty text gives no lines.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string summary_of(const BatchRun& run) {
    const std::vector<std::string> lines = lines_of(run.errors);
    // Text such as " in 0.42 s" is cut out, so tests can compare the summary whole.
    return lines.empty() ? "" : std::regex_replace(lines.back(), std::regex(" in [0-9.]+ s"), "");
}

std::vector<std::string> lines_before_summary(const BatchRun& run) {
    std::vector<std::string> lines = lines_of(run.errors);
    // pop_back on an empty vector is undefined, and a run may print nothing on standard error.
    if (!lines.empty()) {
        lines.pop_back();
    }
    return lines;
}

std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as "dir" and its target lost.
        if (entry.is_symlink()) {
            tree[name] = "link:" + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[name] = "dir";
        } else {
            tree[name] = "file:" + slurp(entry.path());
        }
    }
    return tree;
}

std::vector<std::string> temporary_files_below(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().find(".retrak-partial-") != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

BatchRun BatchCli::run_batch(const std::vector<std::string>& args,
                             const std::function<void()>& before_exec) const {
    return run_apart(RETRAK_BATCH_BINARY, dir, args, before_exec);
}

void BatchCli::put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    fs::create_directories((dir / name).parent_path());
    write_bytes_to(dir / name, bytes);
}

void BatchCli::put_text(const std::string& name, const std::string& text) const {
    fs::create_directories((dir / name).parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // a program is started on it.
    std::ofstream(dir / name, std::ios::binary) << text;
}

std::string BatchCli::retrak_output_for(const std::string& name,
                                        const std::vector<std::string>& switches) const {
    // Beside dir, so that the tree under test never holds anything else.
    const fs::path own = dir.parent_path() / (dir.filename().string() + ".ref");
    // The folder's name is derived from dir alone, so calls for the same dir must not overlap.
    fs::create_directory(own);
    const std::string bytes = slurp(dir / name);
    const std::string output =
        retrak_conversion(own, std::vector<uint8_t>(bytes.begin(), bytes.end()), switches);
    fs::remove_all(own);
    return output;
}

// screen is added to, never cleared: a want already in it from an earlier call returns without
// reading. The whole text is searched each time, so a want split between two reads is still found.
void read_screen(int terminal, std::string& screen, const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    char buffer[4096];
    // With an empty want this condition stays true, so reading goes on until the other side closes
    // or the deadline passes.
    while (want.empty() || screen.find(want) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no '" << want << "' on the terminal within a minute";
            return;
        }
        pollfd ready{terminal, POLLIN, 0};
        // Waiting at most a second at a time brings a silent terminal back to the deadline check,
        // where a plain read could block for good.
        if (poll(&ready, 1, 1000) == 0) {
            continue;
        }
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        // Both 0 and an error count as the end, since on Linux reading a terminal whose other side
        // has closed fails with EIO.
        if (got <= 0) {
            return;
        }
        screen.append(buffer, static_cast<size_t>(got));
    }
}
