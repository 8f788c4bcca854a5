#include "support/temporary_files.h"

#include <atomic>
#include <cstring>

#include "support/platform.h"

namespace {

// Fixed places, never freed, so a signal handler never reads memory another thread releases.
constexpr size_t PLACE_COUNT = 256;
constexpr size_t NAME_CAPACITY = 4096;
constexpr int LONGEST_WAIT_MS = 1000;

enum PlaceState : int { FREE, FILLING, HELD };
static_assert(FREE == 0, "places start free: zero, as static storage starts");

// States apart from the names, and both zero at start without any code: a run that never
// registers a file touches none of the megabyte of names.
std::atomic<int> place_states[PLACE_COUNT];
char place_names[PLACE_COUNT][NAME_CAPACITY];

// Threads between begin_temporary_file and end_temporary_file, and whether an interrupt has
// closed that door. Both sequentially consistent: a creator either sees the door closed, or is
// counted before the interrupt looks at the count.
std::atomic<int> creating{0};
std::atomic<bool> removing{false};
// The interrupt may arrive on a thread that is itself creating; it must not wait for itself.
// Set only while this thread is counted in creating, so the interrupt never waits on itself
// and never takes another thread's count for its own.
thread_local volatile bool counted_here = false;

}  // namespace

bool begin_temporary_file() {
    creating.fetch_add(1);
    counted_here = true;
    if (removing.load()) {
        end_temporary_file();
        return false;
    }
    return true;
}

void end_temporary_file() {
    counted_here = false;
    creating.fetch_sub(1);
}

int register_temporary_file(const std::string& name) {
    if (name.size() >= NAME_CAPACITY) {
        return -1;
    }
    for (size_t i = 0; i < PLACE_COUNT; ++i) {
        int expected = FREE;
        if (place_states[i].compare_exchange_strong(expected, FILLING)) {
            std::memcpy(place_names[i], name.c_str(), name.size() + 1);
            place_states[i].store(HELD);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void unregister_temporary_file(int ticket) {
    if (ticket >= 0 && static_cast<size_t>(ticket) < PLACE_COUNT) {
        place_states[ticket].store(FREE);
    }
}

void remove_registered_temporary_files() {
    removing.store(true);
    const int own = counted_here ? 1 : 0;
    for (int waited = 0; creating.load() > own && waited < LONGEST_WAIT_MS; ++waited) {
        pause_one_millisecond();
    }
    for (size_t i = 0; i < PLACE_COUNT; ++i) {
        if (place_states[i].load() == HELD) {
            remove_file(place_names[i]);
        }
    }
}
