#include "terminal.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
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
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

// The console's own handling of Ctrl+C is left as it is: the line stays, the prompt follows.
void clear_progress_on_interrupt() {}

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

namespace {

struct sigaction core_actions[3];
constexpr int INTERRUPTS[3] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void clear_then_end(int signal_number) {
    // write() and a stack buffer only: this runs in a signal handler.
    char blanks[256];
    size_t length = progress_length.load();
    if (length > sizeof blanks - 2) {
        length = sizeof blanks - 2;
    }
    if (length != 0) {
        blanks[0] = '\r';
        for (size_t i = 1; i <= length; ++i) {
            blanks[i] = ' ';
        }
        blanks[length + 1] = '\r';
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, blanks, length + 2);
    }
    for (size_t i = 0; i < 3; ++i) {
        if (INTERRUPTS[i] == signal_number && core_actions[i].sa_handler != SIG_DFL &&
            core_actions[i].sa_handler != SIG_IGN) {
            core_actions[i].sa_handler(signal_number);
        }
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

void clear_progress_on_interrupt() {
    struct sigaction action {};
    action.sa_handler = clear_then_end;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) {
        sigaction(INTERRUPTS[i], &action, &core_actions[i]);
    }
}

#endif
