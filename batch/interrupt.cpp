/*
 * Keeps running counts and the name of the report's temporary file, and turns them into the
 * closing message of an interrupted batch. The note functions update this state as the batch goes;
 * on_batch_interrupt, handed to the core by end_batch_on_interrupt, reads it, removes the named
 * file and writes the message. The handler's text is built in a fixed stack buffer, without
 * allocating memory.
 */
#include "interrupt.h"

#include <atomic>
#include <cstring>

#include "retrak.hpp"
#include "terminal.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

std::atomic<bool> converting{false};
std::atomic<uint64_t> songs_total{0};
std::atomic<uint64_t> songs_started{0};
std::atomic<uint64_t> songs_done{0};

constexpr size_t NAME_CAPACITY = 4096;
std::filesystem::path::value_type report_temporary[NAME_CAPACITY];
// Guards the array above: the handler uses the name only while this is true.
std::atomic<bool> report_temporary_named{false};

// Appends text, cut at the end of the buffer; the handler has no string to grow.
struct LineBuffer {
    char* text;
    size_t capacity;
    size_t length = 0;

    void add(const char* part) {
        while (*part != 0 && length < capacity) {
            text[length++] = *part++;
        }
    }
    // Digits are produced last first, so 120 is stored as 0, 2, 1 and copied out backwards. The do
    // loop gives zero its one digit, and 24 places hold the 20 digits of the largest number.
    void add(uint64_t number) {
        char digits[24];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (count > 0 && length < capacity) {
            text[length++] = digits[--count];
        }
    }
};

void write_to_error_stream(const char* text, size_t length) {
#ifdef _WIN32
    [[maybe_unused]] const int written = _write(2, text, static_cast<unsigned>(length));
#else
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, length);
#endif
}

void remove_report_temporary() {
    if (report_temporary_named.load()) {
#ifdef _WIN32
        _wunlink(report_temporary);
#else
        unlink(report_temporary);
#endif
    }
}

void on_batch_interrupt() {
    remove_report_temporary();
    // The blanking and the line in one write: a redraw on another thread lands before both or
    // after both, never between.
    char text[512];
    // The blanking is offered only half of the buffer, which keeps room for the line after it.
    size_t length = progress_blanking(text, 256);
    length += interrupt_line(text + length, sizeof text - length, converting.load(),
                             songs_total.load(), songs_started.load(), songs_done.load());
    write_to_error_stream(text, length);
}

}  // namespace

void note_songs_to_convert(uint64_t count) {
    // The total goes in before the flag, so an interrupt between the two cannot report 0 of 0
    // songs.
    songs_total.store(count);
    converting.store(true);
}

void note_song_started() {
    songs_started.fetch_add(1);
}

void note_song_done() {
    songs_done.fetch_add(1);
}

bool note_report_temporary(const std::filesystem::path& name) {
    const auto& native = name.native();
    // An equal length is refused too, because the copy includes the final zero.
    if (native.size() >= NAME_CAPACITY) {
        return false;
    }
    // Lowered during the copy, so an interrupt arriving then finds no name instead of half of one.
    report_temporary_named.store(false);
    std::memcpy(report_temporary, native.c_str(), (native.size() + 1) * sizeof native[0]);
    report_temporary_named.store(true);
    return true;
}

void forget_report_temporary() {
    report_temporary_named.store(false);
}

size_t interrupt_line(char* buffer, size_t capacity, bool converting_now, uint64_t total,
                      uint64_t started, uint64_t done) {
    // Holds back one place for the final zero.
    LineBuffer line{buffer, capacity > 0 ? capacity - 1 : 0};
    line.add("retrak-batch: interrupted");
    if (!converting_now) {
        line.add(" before any song was converted");
    } else {
        line.add(" after ");
        line.add(done);
        line.add(" of ");
        line.add(total);
        line.add(total == 1 ? " song; " : " songs; ");
        // With 10 songs, 5 started and 3 done, the line says 2 stopped part-way and 5 not started;
        // with 3 started and 3 done, the other 7 not started.
        if (started > done) {
            line.add(started - done);
            line.add(" stopped part-way and ");
        } else {
            line.add("the other ");
        }
        line.add(total - started);
        line.add(" not started, their outputs left as they were");
    }
    line.add("\n");
    // A full buffer may have lost the line end, so its last character gives way to one.
    if (line.length == line.capacity && line.capacity > 0) {
        buffer[line.length - 1] = '\n';
    }
    buffer[line.length] = 0;
    return line.length;
}

void end_batch_on_interrupt() {
    retrak::remove_partial_outputs_on_interrupt(on_batch_interrupt);
}
