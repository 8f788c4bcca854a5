/*
 * Asks the system about the terminal on standard error, with one set of functions for the Windows
 * console and one for isatty and ioctl. The progress line's length is held in a single atomic,
 * which set_progress_length stores and the non-Windows progress_blanking reads.
 */
#include "terminal.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {
std::atomic<size_t> progress_length{0};
}  // namespace

void set_progress_length(size_t length) {
    progress_length.store(length);
}

#ifdef _WIN32

bool error_stream_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

size_t terminal_width() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0) {
        return 80;
    }
    // Both edges are inclusive: a window from column 0 to 79 is 80 wide.
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

// The console's own handling of Ctrl+C is left as it is: the line stays, the prompt follows.
size_t progress_blanking(char* /*buffer*/, size_t /*capacity*/) {
    return 0;
}

#else

bool error_stream_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

size_t terminal_width() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return 80;
    }
    return size.ws_col;
}

size_t progress_blanking(char* buffer, size_t capacity) {
    const size_t length = progress_length.load();
    if (length == 0 || capacity < 2) {
        return 0;
    }
    // Two bytes are kept for the carriage returns: length 100 with capacity 64 gives 62 spaces and
    // returns 64. The check above keeps capacity - 2 from wrapping.
    const size_t spaces = length < capacity - 2 ? length : capacity - 2;
    buffer[0] = '\r';
    for (size_t i = 1; i <= spaces; ++i) {
        buffer[i] = ' ';
    }
    buffer[spaces + 1] = '\r';
    return spaces + 2;
}

#endif
