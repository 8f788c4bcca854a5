/*
 * Opens the report's stream and later completes it, with the caller writing to it in between.
 * Opening chooses between a temporary file and the name itself, and an empty temporary path tells
 * the finishing step that there is nothing to rename. The interrupt code is told the temporary
 * name before the file is created and forgets it only after the rename or removal.
 */
#include "report_file.h"

#include <fcntl.h>

#include <cerrno>
#include <random>

#include "interrupt.h"
#include "names.h"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// A file of that name made for writing, only if none had it.
FILE* create_new(const fs::path& name) {
#ifdef _WIN32
    // The exclusive flag makes the call fail with EEXIST when the name is taken, and binary mode
    // keeps each line end as written.
    const int fd =
        _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    FILE* file = fd < 0 ? nullptr : _wfdopen(fd, L"wb");
    // The descriptor belongs to the stream only once one was made; until then it must be closed
    // here.
    if (fd >= 0 && file == nullptr) {
        _close(fd);
    }
#else
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (fd >= 0 && file == nullptr) {
        close(fd);
    }
#endif
    return file;
}

bool replace(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    // Without the flag the move fails when the target exists; rename on POSIX systems replaces it
    // anyway.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// ".NAME.retrak-partial-" and six random letters beside NAME, known to the interrupt before
// the file exists; nullptr when the folder takes no new file.
FILE* create_temporary(const fs::path& target, fs::path& name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    // sizeof counts the closing zero too: 37 - 2 is 35, the index of the last character.
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    // Appended piece by piece: GCC 12 warns wrongly (restrict) on "." + a temporary string.
    std::string prefix = ".";
    prefix += text_of(target.filename());
    prefix += ".retrak-partial-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string file_name = prefix;
        for (int i = 0; i < 6; ++i) {
            file_name += letters[pick(entropy)];
        }
        name = target.parent_path() / path_of(file_name);
        if (!note_report_temporary(name)) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        FILE* file = create_new(name);
        if (file != nullptr) {
            return file;
        }
        // Forgetting the name may change errno, which the test below and the caller still need.
        const int reason = errno;
        forget_report_temporary();
        errno = reason;
        // Only a taken name is worth another try; any other error would likely meet the next name
        // too.
        if (reason != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

bool open_report_file(const std::string& name, ReportFile& report) {
    report.target = path_of(name);
    std::error_code error;
    // Renaming over a link would replace the link and leave the file it points to unchanged.
    if (fs::is_symlink(report.target, error)) {
        const fs::path followed = fs::canonical(report.target, error);
        if (!error) {
            report.target = followed;
        }
    }
    const fs::file_status status = fs::status(report.target, error);
    if (fs::is_directory(status)) {
        errno = EISDIR;
        return false;
    }
    // Renaming over a device or pipe would put a plain file in its place, so it is opened
    // directly.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        report.file = std::fopen(name.c_str(), "wb");
        return report.file != nullptr;
    }
    report.file = create_temporary(report.target, report.temporary);
    if (report.file == nullptr) {
        report.temporary.clear();
    }
    return report.file != nullptr;
}

bool finish_report_file(ReportFile& report) {
    // Read before closing, since the stream may not be touched after fclose. The close is checked
    // as well because it writes out what is still buffered.
    const bool write_failed = std::ferror(report.file) != 0;
    // Standard output stays open for the lines after the report.
    const bool close_failed =
        report.file == stdout ? std::fflush(report.file) != 0 : std::fclose(report.file) != 0;
    report.file = nullptr;
    bool complete = !write_failed && !close_failed;
    if (!report.temporary.empty()) {
        // An incomplete report is never renamed, so the earlier one stays.
        complete = complete && replace(report.temporary, report.target);
        if (!complete) {
            std::error_code ignored;
            fs::remove(report.temporary, ignored);
        }
        forget_report_temporary();
    }
    return complete;
}
