/*
 * Both allocators share one checked path that turns a zero, oversized or refused request into a
 * thrown failure, so callers need no null test.
 */
#include "support/alloc.h"

#include <cinttypes>

#include "support/failure.h"

namespace {
void* allocate_or_exit(uint32_t count, uint32_t size, bool zeroed) {
    const uint64_t byte_count = static_cast<uint64_t>(count) * size;
    void* block = nullptr;
    // 65536 * 65536 is 4294967296, one past the limit: block stays null and the message prints the
    // full product.
    if (byte_count != 0 && byte_count <= UINT32_MAX) {
        const auto bytes = static_cast<size_t>(byte_count);
        block = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    }
    if (block == nullptr) {
        fail("Error allocating %" PRIu64 " bytes.\n", byte_count);
    }
    return block;
}
}  // namespace

void* alloc_or_exit(uint32_t count, uint32_t size) {
    return allocate_or_exit(count, size, true);
}

void* alloc_unfilled_or_exit(uint32_t count, uint32_t size) {
    return allocate_or_exit(count, size, false);
}
