// The POSIX layer: an output's bytes and input stretches gathered into few writev calls, short
// stretches mapped or read, long ones copied as the plain copy does.
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "support/platform.h"
#include "support/posix_io.h"

namespace {
// Parts one writev takes at most: the system's limit, or the least any system allows.
#ifdef IOV_MAX
constexpr size_t GATHER_PARTS = IOV_MAX;
#else
constexpr size_t GATHER_PARTS = 16;
#endif

// Zeros for what the input lacks, written from here.
constexpr size_t ZERO_BLOCK = 64 * 1024;
const uint8_t zero_block[ZERO_BLOCK] = {};

int write_zeros(int out, uint64_t count) {
    while (count > 0) {
        const uint64_t step = count < ZERO_BLOCK ? count : ZERO_BLOCK;
        if (const int error = write_all(out, zero_block, step); error != 0) {
            return error;
        }
        count -= step;
    }
    return 0;
}

// A copy the kernel and the mapping did not take: read a block at a time and written, zeros
// from where the input ends.
int copy_through_buffer(int in, uint64_t position, uint64_t count, int out) {
    constexpr size_t BLOCK = 256 * 1024;
    std::unique_ptr<uint8_t[]> block;
    while (count > 0) {
        const size_t step = count < BLOCK ? static_cast<size_t>(count) : BLOCK;
        if (!block) {
            block.reset(new (std::nothrow) uint8_t[BLOCK]);
            if (!block) {
                return ENOMEM;
            }
        }
        const size_t got = read_fully_at(in, position, block.get(), step);
        if (got == 0) {
            return write_zeros(out, count);
        }
        if (const int error = write_all(out, block.get(), got); error != 0) {
            return error;
        }
        position += static_cast<uint64_t>(got);
        count -= static_cast<uint64_t>(got);
    }
    return 0;
}

// The writes of one gathered call: iovecs in order, and for each the input position it was
// mapped from (NOT_MAPPED for bytes), so that a mapped stretch the input lost since can be
// written again from the file.
constexpr uint64_t NOT_MAPPED = UINT64_MAX;
struct Gather {
    int in = -1;
    int out = -1;
    std::vector<iovec> parts;
    std::vector<uint64_t> sources;
    // Where short copies are read when the input is not mapped; its bytes wait among the
    // parts until they are written.
    std::unique_ptr<uint8_t[]> bounce;
    size_t bounce_used = 0;
};
constexpr size_t BOUNCE_SIZE = 64 * 1024;

int write_parts(Gather& gather) {
    size_t next = 0;
    int error = 0;
    while (next < gather.parts.size() && error == 0) {
        const size_t left = gather.parts.size() - next;
        const int count = static_cast<int>(left < GATHER_PARTS ? left : GATHER_PARTS);
        const ssize_t written = writev(gather.out, &gather.parts[next], count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EFAULT && gather.sources[next] != NOT_MAPPED) {
            // The input shrank under its mapping: the file now ends within this stretch.
            error = copy_through_buffer(gather.in, gather.sources[next], gather.parts[next].iov_len,
                                        gather.out);
            ++next;
            continue;
        }
        if (written <= 0) {
            error = written == 0 ? EIO : errno;
            break;
        }
        auto done = static_cast<size_t>(written);
        while (done > 0 && done >= gather.parts[next].iov_len) {
            done -= gather.parts[next].iov_len;
            ++next;
        }
        if (done > 0) {
            gather.parts[next].iov_base = static_cast<uint8_t*>(gather.parts[next].iov_base) + done;
            gather.parts[next].iov_len -= done;
            if (gather.sources[next] != NOT_MAPPED) {
                gather.sources[next] += done;
            }
        }
    }
    gather.parts.clear();
    gather.sources.clear();
    gather.bounce_used = 0;
    return error;
}

void add_part(Gather& gather, const uint8_t* bytes, uint64_t count, uint64_t source) {
    gather.parts.push_back({const_cast<uint8_t*>(bytes), static_cast<size_t>(count)});
    gather.sources.push_back(source);
}

// A short copy read into the bounce buffer and placed among the parts; zeros from where the
// input ends.
int add_read_part(Gather& gather, uint64_t position, uint64_t count) {
    if (!gather.bounce) {
        gather.bounce.reset(new (std::nothrow) uint8_t[BOUNCE_SIZE]);
        if (!gather.bounce) {
            return ENOMEM;
        }
    }
    while (count > 0) {
        if (gather.bounce_used == BOUNCE_SIZE) {
            if (const int error = write_parts(gather); error != 0) {
                return error;
            }
        }
        const uint64_t room = BOUNCE_SIZE - gather.bounce_used;
        const auto step = static_cast<size_t>(count < room ? count : room);
        uint8_t* place = gather.bounce.get() + gather.bounce_used;
        const size_t got = read_fully_at(gather.in, position, place, step);
        std::memset(place + got, 0, step - got);
        add_part(gather, place, step, NOT_MAPPED);
        gather.bounce_used += step;
        position += step;
        count -= step;
    }
    return 0;
}

// Where the short copies' stretch of input lies, mapped whole; null when there is none or it
// cannot be mapped (they are then read as the long ones' rest is).
struct GatherMap {
    void* address = nullptr;
    uint64_t begin = 0;
    uint64_t size = 0;
    ~GatherMap() {
        if (address != nullptr) {
            munmap(address, static_cast<size_t>(size));
        }
    }
};

uint64_t available_count(const GatherPiece& piece, uint64_t in_size) {
    if (piece.input_position >= in_size) {
        return 0;
    }
    return piece.count < in_size - piece.input_position ? piece.count
                                                        : in_size - piece.input_position;
}

void map_short_copies(int in, uint64_t in_size, const GatherPiece* pieces, size_t piece_count,
                      GatherMap& map) {
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    for (size_t i = 0; i < piece_count; ++i) {
        const uint64_t available = available_count(pieces[i], in_size);
        if (pieces[i].bytes == nullptr && available != 0 && available <= GATHERED_COPY_LIMIT) {
            low = std::min(low, pieces[i].input_position);
            high = std::max(high, pieces[i].input_position + available);
        }
    }
    if (low >= high) {
        return;
    }
    const auto page_size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t begin = low - low % page_size;
    if (high - begin > GATHERED_SPAN_LIMIT + page_size) {
        return;
    }
    int flags = MAP_SHARED;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;
#endif
    void* address = mmap(nullptr, static_cast<size_t>(high - begin), PROT_READ, flags, in,
                         static_cast<off_t>(begin));
    if (address != MAP_FAILED) {
        map.address = address;
        map.begin = begin;
        map.size = high - begin;
    }
}
}  // namespace

bool can_gather_writes() {
    return true;
}

int write_gathered(FILE* out_file, FILE* in_file, uint64_t in_size, const GatherPiece* pieces,
                   size_t piece_count, bool may_map) {
    if (std::fflush(out_file) != 0) {
        return errno;
    }
    Gather gather;
    gather.out = fileno(out_file);
    gather.in = in_file != nullptr ? fileno(in_file) : -1;
    GatherMap map;
    if (gather.in >= 0 && may_map) {
        map_short_copies(gather.in, in_size, pieces, piece_count, map);
    }
    gather.parts.reserve(piece_count < GATHER_PARTS ? piece_count : GATHER_PARTS);
    gather.sources.reserve(gather.parts.capacity());
    for (size_t i = 0; i < piece_count; ++i) {
        const GatherPiece& piece = pieces[i];
        if (piece.bytes != nullptr) {
            if (piece.count != 0) {
                add_part(gather, piece.bytes, piece.count, NOT_MAPPED);
            }
        } else {
            const uint64_t available = available_count(piece, in_size);
            const uint64_t position = piece.input_position;
            const bool mapped = map.address != nullptr && available != 0 &&
                                available <= GATHERED_COPY_LIMIT && position >= map.begin &&
                                position + available <= map.begin + map.size;
            if (mapped) {
                add_part(gather, static_cast<const uint8_t*>(map.address) + (position - map.begin),
                         available, position);
            } else if (!may_map && available != 0 && available <= GATHERED_COPY_LIMIT) {
                if (const int error = add_read_part(gather, position, available); error != 0) {
                    return error;
                }
            } else {
                if (const int error = write_parts(gather); error != 0) {
                    return error;
                }
                uint64_t done = 0;
                if (available > SMALL_COPY) {
                    done = copy_in_kernel(gather.in, position, position + available, gather.out);
                    if (available - done > SMALL_COPY) {
                        done += copy_mapped(gather.in, position + done, position + available,
                                            gather.out);
                    }
                }
                if (const int error = copy_through_buffer(gather.in, position + done,
                                                          available - done, gather.out);
                    error != 0) {
                    return error;
                }
            }
            if (piece.count > available) {
                if (const int error = write_parts(gather); error != 0) {
                    return error;
                }
                if (const int error = write_zeros(gather.out, piece.count - available);
                    error != 0) {
                    return error;
                }
            }
        }
        if (gather.parts.size() >= GATHER_PARTS) {
            if (const int error = write_parts(gather); error != 0) {
                return error;
            }
        }
    }
    return write_parts(gather);
}
