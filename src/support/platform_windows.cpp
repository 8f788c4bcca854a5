#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>

#include <cstdio>

#include "support/platform.h"

// The C runtime hands main the command-line words as typed: no wildcard expansion, so a name
// holding '*' or '?' reaches the driver unchanged, as it does from a POSIX shell in quotes.
extern "C" {
int _dowildcard = 0;
}

namespace {

HANDLE stream_handle(FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Identity of an existing file or directory: volume serial number and file index.
bool file_identity(const char* name, BY_HANDLE_FILE_INFORMATION& info) {
    // No access rights asked and every sharing mode allowed: only the identity is read, even
    // of a file another program holds open. Backup semantics let a directory be opened too.
    const HANDLE file = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}

}  // namespace

void clear_screen() {
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    // A redirected output is no console: GetConsoleMode fails and nothing is written to it.
    if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0 ||
        GetConsoleScreenBufferInfo(console, &screen) == 0) {
        return;
    }
    const WORD light_grey_on_black = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
    const DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
    const COORD top_left{0, 0};
    DWORD written = 0;
    FillConsoleOutputCharacterA(console, ' ', cells, top_left, &written);
    FillConsoleOutputAttribute(console, light_grey_on_black, cells, top_left, &written);
    SetConsoleTextAttribute(console, light_grey_on_black);
    SetConsoleCursorPosition(console, top_left);
}

uint64_t query_free_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) == 0) {
        return 0;
    }
    return status.ullAvailPhys;
}

bool is_regular_file(FILE* stream) {
    const HANDLE file = stream_handle(stream);
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK) {
        return false;  // a device such as NUL or CON, or a pipe
    }
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file, &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool same_file(const char* first, const char* second) {
    BY_HANDLE_FILE_INFORMATION first_info{};
    BY_HANDLE_FILE_INFORMATION second_info{};
    if (!file_identity(first, first_info) || !file_identity(second, second_info)) {
        return false;
    }
    return first_info.dwVolumeSerialNumber == second_info.dwVolumeSerialNumber &&
           first_info.nFileIndexHigh == second_info.nFileIndexHigh &&
           first_info.nFileIndexLow == second_info.nFileIndexLow;
}

bool is_path_separator(char c) {
    return c == '/' || c == '\\';
}

uint64_t copy_file_bytes(FILE* /*in*/, uint64_t /*in_position*/, FILE* /*out*/,
                         uint64_t /*count*/) {
    // No mapped copy here: the caller's buffered chunk copy moves every byte.
    return 0;
}
