#include "display.h"

#include <algorithm>

#include "messages.h"
#include "names.h"
#include "terminal.h"

namespace {

void show(Display& display, const std::string& line) {
    // An interrupt may come while the line is being written: until it is, the blanking covers
    // the longer of the old line and the new.
    set_progress_length(std::max(display.shown.size(), line.size()));
    std::fputs(redraw_text(line, display.shown.size()).c_str(), stderr);
    std::fflush(stderr);
    display.shown = line;
    set_progress_length(line.size());
}

}  // namespace

void display_line(Display& display, FILE* stream, const std::string& line) {
    const std::lock_guard<std::mutex> lock(display.mutex);
    const std::string progress = display.shown;
    if (!progress.empty()) {
        show(display, "");
    }
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
    if (!progress.empty()) {
        show(display, progress);
    }
}

void display_progress(Display& display, const std::string& line) {
    const std::lock_guard<std::mutex> lock(display.mutex);
    if (display.shows_progress) {
        show(display, line);
    }
}

void display_clear(Display& display) {
    const std::lock_guard<std::mutex> lock(display.mutex);
    if (!display.shown.empty()) {
        show(display, "");
    }
}

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) {
        return;
    }
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

}  // namespace

Song shown_song(const Song& song) {
    Song shown = song;
    shown.input = shown_name(song.input);
    shown.output = shown_name(song.output);
    // The song's own names are quoted whole in its reason too; any other name there (another
    // song of a conflict, a folder) has its control characters escaped.
    shown.reason = song.reason;
    replace_all(shown.reason, song.output, shown.output);
    replace_all(shown.reason, song.input, shown.input);
    shown.reason = shown_text(shown.reason);
    return shown;
}
