// What the progress display needs from the system: is standard error a terminal, how wide is
// it, and a way to take the display off the screen when the batch is interrupted.
#pragma once

#include <cstddef>

bool error_stream_is_terminal();

// Columns of the terminal on standard error; 80 when it cannot be asked.
size_t terminal_width();

// Writes into buffer what blanks the number of characters last given to set_progress_length
// (a carriage return, that many spaces, a carriage return), cut to capacity; returns its
// length, 0 when nothing is shown. Safe in a signal handler: the interrupt writes it and its
// own line at once, so that no redraw from another thread comes between them.
size_t progress_blanking(char* buffer, size_t capacity);
void set_progress_length(size_t length);
