// The console text of a conversion goes to the sink its caller chose (standard output for the
// command line), never straight to a stream.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "retrak.hpp"
#include "support/printf_format.h"

// printf-style formatting into a string of whatever length the text needs.
std::string format_text(const char* format, va_list arguments);

void console_write(const retrak::ConsoleSink& sink, const std::string& text);

void console_printf(const retrak::ConsoleSink& sink, const char* format, ...) PRINTF_FORMAT(2, 3);
