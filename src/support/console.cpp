/*
 * Formats printf-style text into a string and hands it to the caller's sink in one call; a null
 * write function or empty text sends nothing.
 */
#include "support/console.h"

#include <cstdio>

std::string format_text(const char* format, va_list arguments) {
    va_list measuring;
    // Measuring consumes an argument list, so it runs on a copy and leaves arguments for the
    // second pass.
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length <= 0) {
        return {};
    }
    // The extra byte holds vsnprintf's terminator: "abc" needs 4, then resize cuts it to 3.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<size_t>(length));
    return text;
}

void console_write(const retrak::ConsoleSink& sink, const std::string& text) {
    if (sink.write != nullptr && !text.empty()) {
        sink.write(sink.context, text.data(), text.size());
    }
}

void console_printf(const retrak::ConsoleSink& sink, const char* format, ...) {
    if (sink.write == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    const std::string text = format_text(format, arguments);
    va_end(arguments);
    console_write(sink, text);
}
