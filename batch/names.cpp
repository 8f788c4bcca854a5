#include "names.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include "retrak.hpp"

#ifdef _WIN32

namespace {

// CP_ACP text of a wide name; used_default tells whether a character had none.
std::string ansi_text(const std::wstring& wide, bool& used_default) {
    BOOL defaulted = FALSE;
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, &defaulted);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        text.data(), length, nullptr, &defaulted);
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

std::string output_name_in(const std::string& input, const std::string& relative_input,
                           const std::string& output_folder) {
    if (output_folder.empty()) {
        return retrak::output_name_for(input);
    }
    return retrak::output_name_for(
        text_of((path_of(output_folder) / path_of(relative_input)).lexically_normal()));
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
