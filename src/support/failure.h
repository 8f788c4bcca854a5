// A conversion meets a failure once and does not go on: the routine that meets it formats the
// message the user sees and throws, and the conversion's entry point catches it, prints the
// message and ends that song with status 1. The calling program goes on.
#pragma once

#include <string>

#include "support/printf_format.h"

struct ConversionFailure {
    std::string message;  // the whole console text, line end included
    // For a list that names the song already: what failed, with the system's cause and what
    // became of the output. Empty when the message says it all.
    std::string detail;
    int system_error = 0;  // errno of the call that failed; 0 for none
};

[[noreturn]] void fail(const char* format, ...) PRINTF_FORMAT(1, 2);

// A failure of a call to the system. The detail is what failed, the system's words for error
// (when not 0), and the consequence (when not empty): "cannot create x.s3m: Permission denied;
// nothing was written".
[[noreturn]] void fail_system(int error, const std::string& what, const std::string& consequence,
                              const char* format, ...) PRINTF_FORMAT(4, 5);
