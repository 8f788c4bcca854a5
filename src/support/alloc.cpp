#include "support/alloc.h"

#include <cinttypes>

#include "support/failure.h"

void* alloc_or_exit(uint32_t count, uint32_t size) {
    const uint64_t byte_count = static_cast<uint64_t>(count) * size;
    void* block = nullptr;
    if (byte_count != 0 && byte_count <= UINT32_MAX) {
        block = std::calloc(static_cast<size_t>(byte_count), 1);
    }
    if (block == nullptr) {
        fail("Error allocating %" PRIu64 " bytes.\n", byte_count);
    }
    return block;
}

void* alloc_unfilled_or_exit(uint32_t count, uint32_t size) {
    const uint64_t byte_count = static_cast<uint64_t>(count) * size;
    void* block = nullptr;
    if (byte_count != 0 && byte_count <= UINT32_MAX) {
        block = std::malloc(static_cast<size_t>(byte_count));
    }
    if (block == nullptr) {
        fail("Error allocating %" PRIu64 " bytes.\n", byte_count);
    }
    return block;
}
