#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "support/platform.h"

void clear_screen() {
    if (isatty(STDOUT_FILENO) == 1) {
        // Reset attributes (light grey on black), clear the whole screen, cursor to top-left.
        std::fputs("\x1b[0m\x1b[2J\x1b[H", stdout);
    }
}

uint64_t query_free_memory() {
    FILE* meminfo = std::fopen("/proc/meminfo", "r");
    if (meminfo == nullptr) {
        return 0;
    }
    uint64_t available_kib = 0;
    char line[256];
    while (std::fgets(line, sizeof line, meminfo) != nullptr) {
        if (std::sscanf(line, "MemAvailable: %" SCNu64 " kB", &available_kib) == 1) {
            break;
        }
    }
    std::fclose(meminfo);
    return available_kib * 1024;
}

bool is_regular_file(FILE* stream) {
    struct stat info {};
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

bool same_file(const char* first, const char* second) {
    struct stat first_info {};
    struct stat second_info {};
    if (stat(first, &first_info) != 0 || stat(second, &second_info) != 0) {
        return false;
    }
    return first_info.st_dev == second_info.st_dev && first_info.st_ino == second_info.st_ino;
}

bool is_path_separator(char c) {
    return c == '/';
}

namespace {
// The input is mapped a window at a time, so resident memory stays bounded however long the
// sample.
constexpr uint64_t COPY_WINDOW = 2 * 1024 * 1024;
}  // namespace

uint64_t copy_file_bytes(FILE* in, uint64_t in_position, FILE* out, uint64_t count) {
    struct stat info {};
    if (fstat(fileno(in), &info) != 0 || !S_ISREG(info.st_mode) || std::fflush(out) != 0) {
        return 0;
    }
    const auto file_size = static_cast<uint64_t>(info.st_size);
    if (in_position >= file_size) {
        return 0;
    }
    // Never map past the end of the file: those pages cannot be read.
    const uint64_t end = count < file_size - in_position ? in_position + count : file_size;
    int flags = MAP_SHARED;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;  // one fault-in per window instead of one per few pages
#endif
    const auto page_size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t position = in_position;
    while (position < end) {
        // From the page that holds position on, so that no page is mapped twice.
        const uint64_t map_begin = position - position % page_size;
        const uint64_t map_end = map_begin + COPY_WINDOW < end ? map_begin + COPY_WINDOW : end;
        const auto map_size = static_cast<size_t>(map_end - map_begin);
        void* map =
            mmap(nullptr, map_size, PROT_READ, flags, fileno(in), static_cast<off_t>(map_begin));
        if (map == MAP_FAILED) {
            break;
        }
        const uint8_t* bytes = static_cast<const uint8_t*>(map) + (position - map_begin);
        bool failed = false;
        while (position < map_end) {
            const ssize_t written =
                write(fileno(out), bytes, static_cast<size_t>(map_end - position));
            if (written <= 0) {
                failed = true;
                break;
            }
            bytes += written;
            position += static_cast<uint64_t>(written);
        }
        munmap(map, map_size);
        if (failed) {
            break;
        }
    }
    return position - in_position;
}
