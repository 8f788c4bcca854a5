#include "support/temporary_files.h"

#include <atomic>
#include <cstring>

#include "support/platform.h"

namespace {

// Fixed places, never freed, so a signal handler never reads memory another thread releases.
constexpr size_t PLACE_COUNT = 256;
constexpr size_t NAME_CAPACITY = 4096;

enum PlaceState : int { FREE, FILLING, HELD };

struct Place {
    std::atomic<int> state{FREE};
    char name[NAME_CAPACITY];
};

Place places[PLACE_COUNT];

}  // namespace

int register_temporary_file(const std::string& name) {
    if (name.size() >= NAME_CAPACITY) {
        return -1;
    }
    for (size_t i = 0; i < PLACE_COUNT; ++i) {
        int expected = FREE;
        if (places[i].state.compare_exchange_strong(expected, FILLING)) {
            std::memcpy(places[i].name, name.c_str(), name.size() + 1);
            places[i].state.store(HELD);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void unregister_temporary_file(int ticket) {
    if (ticket >= 0 && static_cast<size_t>(ticket) < PLACE_COUNT) {
        places[ticket].state.store(FREE);
    }
}

void remove_registered_temporary_files() {
    for (Place& place : places) {
        if (place.state.load() == HELD) {
            remove_file(place.name);
        }
    }
}
