// What an interrupted batch does before the core removes its unfinished outputs and the
// process ends by the signal: takes the progress line off the screen, removes the unfinished
// report, and says in one line how far the run got. Safe in a signal handler: atomics, fixed
// buffers and plain writes only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

// The counts the line tells, kept as the batch goes.
void note_songs_to_convert(uint64_t count);
void note_song_started();
void note_song_done();

// The report's temporary file, to be removed on an interrupt: named before it is created,
// forgotten once it is renamed into place. False when the name is too long to keep.
bool note_report_temporary(const std::filesystem::path& name);
void forget_report_temporary();

// The line for an interrupt after done of total songs were converted or failed, started of them
// begun; converting false before any conversion began. Cut to capacity; returns its length.
size_t interrupt_line(char* buffer, size_t capacity, bool converting, uint64_t total,
                      uint64_t started, uint64_t done);

// Hands the above to the core's interrupt handling.
void end_batch_on_interrupt();
