#include "names.h"

#include <filesystem>

#include "retrak.h"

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
        (std::filesystem::path(output_folder) / relative_input).lexically_normal().string());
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
