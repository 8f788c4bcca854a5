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
