// What the progress display needs from the system: is standard error a terminal, how wide is
// it, and a way to take the display off the screen when the batch is interrupted.
#pragma once

#include <cstddef>

bool error_stream_is_terminal();

// Columns of the terminal on standard error; 80 when it cannot be asked.
size_t terminal_width();

// Blanks on standard error the number of characters last given to set_progress_length. Safe
// in a signal handler: what an interrupt runs first (retrak::remove_partial_outputs_on_interrupt).
void blank_progress_line();
void set_progress_length(size_t length);
