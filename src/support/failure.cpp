/*
 * Both functions build a ConversionFailure from the formatted message and throw it; the va_list is
 * ended first, since nothing after the throw runs.
 */
#include "support/failure.h"

#include <cstdarg>
#include <system_error>

#include "support/console.h"

void fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ConversionFailure failure{format_text(format, arguments), {}, 0};
    va_end(arguments);
    throw failure;
}

void fail_system(int error, const std::string& what, const std::string& consequence,
                 const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // detail starts as what; cause and consequence are then appended in that order, each with its
    // own separator, so either can be absent.
    ConversionFailure failure{format_text(format, arguments), what, error};
    va_end(arguments);
    if (error != 0) {
        // Not strerror: conversions on other threads may be failing at the same moment.
        failure.detail += ": " + std::generic_category().message(error);
    }
    if (!consequence.empty()) {
        failure.detail += "; " + consequence;
    }
    throw failure;
}
