// The C++ wrappers' own copies of what the library hands over, failing for want of memory after
// the conversion itself succeeded. A memory limit cannot single those copies out (the library's
// copy before them needs as much), so this binary replaces the allocator: it counts the
// allocations of one size during a call and can fail the last of them, which is the wrapper's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "convert_helpers.h"
#include "mtm_builder.h"
#include "retrak.hpp"

namespace {

// Only the test's own thread allocates while watching is on.
bool watching = false;
size_t watched_size = 0;
long watched_seen = 0;
long watched_failing = -1;  // the index among the watched allocations that fails; -1 for none

void* allocate(size_t size) {
    if (watching && size == watched_size && watched_seen++ == watched_failing) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every form a test, the library or the standard library may call, so that what one allocates
// the matching form releases.
void* operator new(size_t size) {
    void* memory = allocate(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace {

// A sample -r shrinks and a panning command the conversion drops, so that a failed copy has a
// shrunk sample and a change to forget.
std::vector<uint8_t> song_with_changes() {
    MtmSong song;
    song.samples = {{.name = "long", .data = distinct_bytes(70000, 7)}};
    song.tracks = {make_track({{0, {.note = 25, .instrument = 1, .command = 8, .parameter = 3}}})};
    song.patterns = {make_pattern({1})};
    return mtm_bytes(song);
}

struct Call {
    retrak::Result result;
    std::vector<uint8_t> output;
    std::vector<retrak::InputPiece> pieces;
    std::string console;
    long watched = 0;  // allocations of the watched size during the call
};

enum class Entry { buffer, head };

// Runs one conversion with allocations of size watched watched, failing the failing-th of them.
Call convert(Entry entry, const std::vector<uint8_t>& song, bool shrink, size_t size,
             long failing) {
    Call call;
    // Filled on purpose, a failure must leave it empty; its few bytes of room leave the
    // wrapper's copy to allocate. The piece list is left without room for the same reason.
    call.output.assign(3, 1);
    call.console.reserve(1 << 16);
    retrak::Options options;
    options.shrink_long_samples = shrink;
    options.console.context = &call.console;
    options.console.write = [](void* context, const char* text, size_t length) {
        static_cast<std::string*>(context)->append(text, length);
    };
    watched_size = size;
    watched_seen = 0;
    watched_failing = failing;
    watching = true;
    if (entry == Entry::buffer) {
        call.result =
            retrak::convert_buffer("song.mtm", song.data(), song.size(), call.output, options);
    } else {
        call.result = retrak::convert_head("song.mtm", song.data(), song.size(), song.size(),
                                           call.output, call.pieces, options);
    }
    watching = false;
    call.watched = watched_seen;
    return call;
}

TEST(WrapperMemory, ACopyOutOfTheLibraryThatFailsIsAMemoryFailureWithNothingLeftOver) {
    const std::vector<uint8_t> song = song_with_changes();
    const struct {
        const char* name;
        Entry entry;
        bool shrink;
        bool pieces;  // fail the copy of the piece list rather than of the output
    } cases[] = {
        {"convert_buffer's output, with -r", Entry::buffer, true, false},
        {"convert_head's output", Entry::head, false, false},
        {"convert_head's pieces", Entry::head, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Call converted = convert(c.entry, song, c.shrink, 0, -1);
        ASSERT_EQ(converted.result.status, 0) << converted.result.reason;
        ASSERT_FALSE(converted.result.changes.empty());
        ASSERT_EQ(converted.result.shrunk_samples.empty(), !c.shrink);
        ASSERT_TRUE(c.entry == Entry::buffer || !converted.pieces.empty());
        const size_t size = c.pieces ? converted.pieces.size() * sizeof(retrak::InputPiece)
                                     : converted.output.size();

        // The wrapper's copy is the last allocation of its size in the call.
        const long copies = convert(c.entry, song, c.shrink, size, -1).watched;
        ASSERT_GE(copies, 1);
        const Call failed = convert(c.entry, song, c.shrink, size, copies - 1);

        // The library's conversion itself went through to its end.
        EXPECT_NE(failed.console.find("Writing samples..Done.\n"), std::string::npos)
            << failed.console;
        EXPECT_EQ(failed.result.status, 1);
        EXPECT_EQ(failed.result.reason, "Error allocating memory.");
        EXPECT_EQ(failed.result.output_bytes, 0u);
        EXPECT_TRUE(failed.result.shrunk_samples.empty());
        EXPECT_TRUE(failed.result.changes.empty());
        EXPECT_TRUE(failed.output.empty());
        EXPECT_TRUE(failed.pieces.empty());
    }
}

}  // namespace
