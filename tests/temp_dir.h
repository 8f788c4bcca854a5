// What a folder of a test's files holds.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// The names of the entries directly in dir, sorted.
inline std::vector<std::string> entries_of(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
