#include "support/failure.h"

#include <cstdarg>

#include "support/console.h"

void fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ConversionFailure failure{format_text(format, arguments)};
    va_end(arguments);
    throw failure;
}
