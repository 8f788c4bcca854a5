// The POSIX layer: the terminal, standard output and interrupts.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "support/platform.h"
#include "support/posix_io.h"

void clear_screen() {
    if (isatty(STDOUT_FILENO) == 1) {
        // Reset attributes (light grey on black), clear the whole screen, cursor to top-left.
        std::fputs("\x1b[0m\x1b[2J\x1b[H", stdout);
    }
}

bool standard_output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool may_defer_standard_output() {
    return true;
}

void write_standard_output(const char* text, size_t length) {
    write_all(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(text), length);
}

void pause_one_millisecond() {
    poll(nullptr, 0, 1);
}

namespace {
void (*interrupt_cleanup)() = nullptr;

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

// Ends by the signal itself once the cleanup is done, so that a shell loop or make around the
// program stops too, as it would for any program killed by it.
extern "C" void end_on_interrupt(int signal_number) {
    if (interrupt_cleanup != nullptr) {
        interrupt_cleanup();
    }
    std::signal(signal_number, SIG_DFL);
    sigset_t only_this;
    sigemptyset(&only_this);
    sigaddset(&only_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only_this, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);  // not reached: the default action ends the process
}
}  // namespace

void on_interrupt(void (*cleanup)()) {
    interrupt_cleanup = cleanup;
    struct sigaction action {};
    action.sa_handler = end_on_interrupt;
    // A second interrupt during the cleanup waits for it rather than starting it again.
    sigemptyset(&action.sa_mask);
    for (const int signal_number : INTERRUPTS) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (const int signal_number : INTERRUPTS) {
        sigaction(signal_number, &action, nullptr);
    }
}
