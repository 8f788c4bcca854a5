// The POSIX layer: the memory the system has left, page prefaulting and random bits.
#include <fcntl.h>
#include <sys/mman.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#endif
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "support/platform.h"

uint64_t query_free_memory() {
    // Read and parsed by hand: a stream, its buffer and a scanf for every line cost more than
    // the rest of the banner. MemAvailable is among the first lines.
    const int meminfo = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (meminfo < 0) {
        return 0;
    }
    char text[512];
    const ssize_t got = read(meminfo, text, sizeof text - 1);
    close(meminfo);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    static const char label[] = "\nMemAvailable:";
    const char* field = std::strstr(text, label);
    if (field == nullptr) {
        return 0;
    }
    field += sizeof label - 1;
    while (*field == ' ') {
        ++field;
    }
    uint64_t available_kib = 0;
    while (*field >= '0' && *field <= '9') {
        available_kib = available_kib * 10 + static_cast<uint64_t>(*field - '0');
        ++field;
    }
    return available_kib * 1024;
}

uint64_t random_bits() {
    uint64_t bits = 0;
#if __has_include(<sys/random.h>)
    // One system call; the C++ library's device asks the processor what it has first, which a
    // virtual machine answers slowly.
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
        return bits;
    }
#endif
    std::random_device entropy;
    bits = (uint64_t{entropy()} << 32) | entropy();
    return bits;
}

void prefault_pages(void* block, size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(block) + page_size - 1) & ~(page_size - 1);
    const auto end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page_size - 1);
    if (end > begin) {
        // Refused by kernels before 5.14, whose pages then come one fault at a time as before.
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)block;
    (void)size;
#endif
}
