#include "names.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

#include "retrak.hpp"

#ifdef _WIN32

namespace {

// CP_ACP text of a wide name; used_default tells whether a character had none. Under the UTF-8
// code page, which the programs' manifest asks for, only a name that is not valid UTF-16 has
// such a character, and that code page takes neither the best-fit flag nor a default.
std::string ansi_text(const std::wstring& wide, bool& used_default) {
    const bool utf8 = GetACP() == CP_UTF8;
    const UINT page = utf8 ? CP_UTF8 : CP_ACP;  // the flags are checked against the named page
    BOOL defaulted = FALSE;
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL* const defaulted_out = utf8 ? nullptr : &defaulted;
    const int size = static_cast<int>(wide.size());
    int length =
        WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, defaulted_out);
    if (utf8 && length == 0 && size > 0) {
        defaulted = TRUE;
        flags = 0;
        length = WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
    }
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(page, flags, wide.data(), size, text.data(), length, nullptr,
                        utf8 ? nullptr : &defaulted);
    used_default = defaulted != FALSE;
    return text;
}

}  // namespace

std::string text_of(const std::filesystem::path& path) {
    bool used_default = false;
    return ansi_text(path.native(), used_default);
}

std::filesystem::path path_of(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return std::filesystem::path(wide);
}

bool has_text(const std::filesystem::path& path) {
    bool used_default = false;
    ansi_text(path.native(), used_default);
    return !used_default;
}

#else

std::string text_of(const std::filesystem::path& path) {
    return path.native();
}

std::filesystem::path path_of(const std::string& text) {
    return std::filesystem::path(text);
}

bool has_text(const std::filesystem::path& /*path*/) {
    return true;
}

#endif

std::string fold_case(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

bool is_song_name(const std::string& file_name) {
    return file_name.size() > 4 && fold_case(file_name).ends_with(".mtm");
}

std::string output_name_full(const std::string& input) {
    // The file system library's extension is the rule: from the last dot of the file name on,
    // a leading dot not counted.
    return text_of(path_of(input).replace_extension(".s3m"));
}

std::string output_name_in(const std::string& input, const std::string& relative_input,
                           const std::string& output_folder, bool names_full) {
    const std::string named =
        output_folder.empty()
            ? input
            : text_of((path_of(output_folder) / path_of(relative_input)).lexically_normal());
    return names_full ? output_name_full(named) : retrak::output_name_for(named);
}

namespace {

enum class SetMatch { matches, differs, not_a_set };

// Matches the set that begins at pattern[p] (just after its '[') against c; end receives the
// position after its ']'. A '[' that no ']' closes is not a set but the character itself.
SetMatch match_set(const std::string& pattern, size_t p, char c, size_t& end) {
    const bool negated = p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^');
    size_t i = negated ? p + 1 : p;
    bool matched = false;
    for (bool first = true; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
        char low = pattern[i];
        if (low == '\\' && i + 1 < pattern.size()) {
            low = pattern[++i];
        }
        char high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            i += 2;
        }
        matched = matched || (low <= c && c <= high);
        ++i;
    }
    if (i >= pattern.size()) {
        return SetMatch::not_a_set;
    }
    end = i + 1;
    return matched != negated ? SetMatch::matches : SetMatch::differs;
}

// Whether the one-character element at pattern[p] (not a star) matches c; next receives the
// position after it.
bool element_matches(const std::string& pattern, size_t p, char c, size_t& next) {
    next = p + 1;
    if (pattern[p] == '?') {
        return true;
    }
    if (pattern[p] == '[') {
        const SetMatch set = match_set(pattern, p + 1, c, next);
        if (set != SetMatch::not_a_set) {
            return set == SetMatch::matches;
        }
        next = p + 1;
    }
    if (pattern[p] == '\\' && p + 1 < pattern.size()) {
        next = p + 2;
        return pattern[p + 1] == c;
    }
    return pattern[p] == c;
}

}  // namespace

bool glob_match(const std::string& pattern, const std::string& name) {
    // One point to come back to is enough: the last star, and where its run would end.
    size_t p = 0;
    size_t n = 0;
    size_t star = std::string::npos;
    size_t star_n = 0;
    while (n < name.size()) {
        size_t next = 0;
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() && element_matches(pattern, p, name[n], next)) {
            p = next;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::filesystem::path path_name_of(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    if (normal.filename().empty() && normal.has_parent_path()) {
        normal = normal.parent_path();  // "music/d1/" is "music/d1"
    }
    std::filesystem::path name = normal.filename();
    if (name.empty() || name == "." || name == "..") {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(normal, error);
        name = error ? std::filesystem::path() : absolute.lexically_normal().filename();
        if (name.empty() && !error) {
            name = absolute.lexically_normal().parent_path().filename();
        }
    }
    return name;
}

std::string swap_case(const std::string& name) {
    std::string swapped = name;
    for (char& c : swapped) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return swapped;
}

namespace {

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// One control character as $'...' writes it: the C escapes, octal for the rest.
void append_escape(std::string& text, char c) {
    static const char letters[] = "abtnvfr";
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 7 && byte <= 13) {
        text += '\\';
        text += letters[byte - 7];
        return;
    }
    text += '\\';
    text += static_cast<char>('0' + (byte >> 6));
    text += static_cast<char>('0' + ((byte >> 3) & 7));
    text += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string shown_name(const std::string& name) {
    if (std::none_of(name.begin(), name.end(), is_control)) {
        return name;
    }
    std::string shown;
    bool in_quotes = false;   // within '...'
    bool in_escapes = false;  // within $'...'
    for (const char c : name) {
        if (is_control(c)) {
            if (in_quotes) {
                shown += '\'';
                in_quotes = false;
            }
            if (!in_escapes) {
                shown += "$'";
                in_escapes = true;
            }
            append_escape(shown, c);
            continue;
        }
        if (in_escapes) {
            shown += '\'';
            in_escapes = false;
        }
        if (!in_quotes) {
            shown += '\'';
            in_quotes = true;
        }
        shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    if (in_quotes || in_escapes) {
        shown += '\'';
    }
    return shown;
}

std::string shown_text(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size();) {
        if (!is_control(text[i])) {
            shown += text[i++];
            continue;
        }
        shown += "$'";
        for (; i < text.size() && is_control(text[i]); ++i) {
            append_escape(shown, text[i]);
        }
        shown += '\'';
    }
    return shown;
}
