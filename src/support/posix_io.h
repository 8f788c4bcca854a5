// What the POSIX layer's parts share: the loops that write and read a stretch whole, and the
// two copies of input stretches into an output (inside the kernel, and through a mapping) that
// the plain and the gathered writes both make.
#pragma once

#include <cstddef>
#include <cstdint>

// Up to this many bytes a copy costs its calls more than its bytes: one kernel call without a
// pipe, and when the kernel refuses, the caller's buffer rather than a mapping.
constexpr uint64_t SMALL_COPY = 256 * 1024;

// The whole count written, whatever the system takes a call; 0, or the errno that stopped it.
int write_all(int out, const uint8_t* bytes, uint64_t count);

// Up to count bytes from position on, however many calls the system takes; fewer only at the
// file's end or on an error.
size_t read_fully_at(int in, uint64_t position, uint8_t* bytes, size_t count);

// Copies [position, end) of the input inside the kernel as far as it will go, stopping at the
// first refusal, a failing write or an early end; returns how many bytes it copied.
uint64_t copy_in_kernel(int in, uint64_t position, uint64_t end, int out);

// The copy through the process: the input mapped a window at a time and written from there;
// returns how many bytes it copied.
uint64_t copy_mapped(int in, uint64_t position, uint64_t end, int out);
