// The shared collection of real songs beside the project, when there is one.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline std::filesystem::path corpus_dir() {
    // The environment variable, when set, wins over the path compiled in.
    if (const char* dir = std::getenv("RETRAK_CORPUS_DIR")) {
        return dir;
    }
    return RETRAK_CORPUS_DIR;
}

inline std::vector<std::filesystem::path> corpus_songs() {
    std::vector<std::filesystem::path> songs;
    std::error_code error;
    // With an error code, a missing folder yields an empty range instead of an exception, so the
    // tests skip.
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir(), error)) {
        if (entry.path().extension() == ".mtm") {
            songs.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(songs.begin(), songs.end());
    return songs;
}

// A macro because GTEST_SKIP returns from the function it stands in, which must be the test
// itself.
#define SKIP_WITHOUT_CORPUS()                                                                 \
    if (corpus_songs().empty()) {                                                             \
        GTEST_SKIP() << "no song collection at " << corpus_dir() << ": corpus tests skipped"; \
    }
