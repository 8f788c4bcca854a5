// A conversion meets a failure once and does not go on: the routine that meets it formats the
// message the user sees and throws, and the conversion's entry point catches it, prints the
// message and ends that song with status 1. The calling program goes on.
#pragma once

#include <string>

#include "support/printf_format.h"

struct ConversionFailure {
    std::string message;  // the whole console text, line end included
};

[[noreturn]] void fail(const char* format, ...) PRINTF_FORMAT(1, 2);
