// The only way the converter obtains memory: zero-filled blocks, or the end of the conversion.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

// Returns count * size zero bytes. A request for zero bytes, or one whose product does not fit
// in 32 bits, fails like an exhausted heap: the message with the true product, status 1.
// The failure is thrown (support/failure.h).
void* alloc_or_exit(uint32_t count, uint32_t size);

struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};

template <typename T>
using Block = std::unique_ptr<T[], FreeBlock>;

template <typename T>
Block<T> alloc_block(uint32_t count) {
    return Block<T>(static_cast<T*>(alloc_or_exit(count, static_cast<uint32_t>(sizeof(T)))));
}

// As alloc_or_exit, for a block its caller fills whole at once: not zeroed first, which for a
// block carved from pages the process has not used yet costs them a fault each.
void* alloc_unfilled_or_exit(uint32_t count, uint32_t size);

template <typename T>
Block<T> alloc_unfilled_block(uint32_t count) {
    return Block<T>(
        static_cast<T*>(alloc_unfilled_or_exit(count, static_cast<uint32_t>(sizeof(T)))));
}
