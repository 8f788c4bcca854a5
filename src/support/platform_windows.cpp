#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <random>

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

bool standard_output_is_terminal() {
    return _isatty(_fileno(stdout)) != 0;
}

bool may_defer_standard_output() {
    return false;  // the console's control handler runs on a thread of its own
}

void write_standard_output(const char* text, size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

uint64_t query_free_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) == 0) {
        return 0;
    }
    return status.ullAvailPhys;
}

uint64_t random_bits() {
    std::random_device entropy;
    return (uint64_t{entropy()} << 32) | entropy();
}

void prefault_pages(void* /*block*/, size_t /*size*/) {}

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

size_t read_file_at(FILE* file, uint64_t position, void* buffer, size_t count) {
    if (position > static_cast<uint64_t>(INT64_MAX) ||
        _fseeki64(file, static_cast<long long>(position), SEEK_SET) != 0) {
        return 0;
    }
    return std::fread(buffer, 1, count, file);
}

bool can_gather_writes() {
    return false;
}

int write_gathered(FILE* /*out*/, FILE* /*in*/, uint64_t /*in_size*/, const GatherPiece* /*pieces*/,
                   size_t /*piece_count*/, bool /*may_map*/) {
    return ENOSYS;  // never called: can_gather_writes says no
}

std::string follow_symbolic_links(const std::string& path) {
    // Links are rare on Windows file systems and MoveFileEx replaces the name itself.
    return path;
}

ExistingOutput examine_output(const std::string& path, uint32_t& /*permissions*/) {
    const HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? ExistingOutput::missing
                   : ExistingOutput::not_writable;
    }
    const DWORD type = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (type != FILE_TYPE_DISK || !known) {
        return ExistingOutput::in_place;  // NUL, CON, a pipe
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return ExistingOutput::directory;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return ExistingOutput::not_writable;
    }
    return info.nNumberOfLinks > 1 ? ExistingOutput::in_place : ExistingOutput::replaceable;
}

FILE* create_new_file(const std::string& name, bool& name_taken) {
    const int fd =
        _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    name_taken = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
        DeleteFileA(name.c_str());
    }
    return file;
}

bool set_permissions(FILE* /*file*/, uint32_t /*permissions*/) {
    return true;
}

bool replace_file(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void remove_file(const char* name) {
    DeleteFileA(name);
}

void pause_one_millisecond() {
    Sleep(1);
}

namespace {
void (*interrupt_cleanup)() = nullptr;

BOOL WINAPI end_on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        if (interrupt_cleanup != nullptr) {
            interrupt_cleanup();
        }
        // What a process ended by Ctrl+C returns, so a batch file around it sees the same.
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return FALSE;
}
}  // namespace

void on_interrupt(void (*cleanup)()) {
    interrupt_cleanup = cleanup;
    SetConsoleCtrlHandler(end_on_console_event, TRUE);
}
