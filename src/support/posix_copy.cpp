// The POSIX layer: writing and reading a stretch whole, and copying a stretch of one file into
// another inside the kernel (copy_file_range, or splice through a pipe) or through a mapping.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "support/platform.h"
#include "support/posix_io.h"

// The whole count written, whatever the system takes a call; 0, or the errno that stopped it.
int write_all(int out, const uint8_t* bytes, uint64_t count) {
    while (count > 0) {
        const size_t step = count < (uint64_t{1} << 30) ? static_cast<size_t>(count) : 1u << 30;
        const ssize_t written = write(out, bytes, step);
        if (written > 0) {
            bytes += written;
            count -= static_cast<uint64_t>(written);
        } else if (written == 0) {
            return EIO;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Up to count bytes from position on, however many calls the system takes; fewer only at the
// file's end or on an error.
size_t read_fully_at(int in, uint64_t position, uint8_t* bytes, size_t count) {
    size_t got = 0;
    while (got < count) {
        const ssize_t read_now =
            pread(in, bytes + got, count - got, static_cast<off_t>(position + got));
        if (read_now > 0) {
            got += static_cast<size_t>(read_now);
        } else if (read_now == 0 || errno != EINTR) {
            break;
        }
    }
    return got;
}

namespace {
// The input is mapped a window at a time, so resident memory stays bounded however long the
// sample.
constexpr uint64_t COPY_WINDOW = 2 * 1024 * 1024;

// One request of the kernel copy at most: the kernel itself stops a little short of 2 GiB.
constexpr uint64_t KERNEL_COPY_STEP = uint64_t{1} << 30;

#if defined(__linux__)
// The pipe a splice goes through: the larger it is, the fewer rounds; the system's default
// size works too, only slower.
constexpr int SPLICE_PIPE_SIZE = 1024 * 1024;

// Input pages handed to a pipe of this process and from there into the output, without being
// copied into the process: as fast as the kernel copies a file, however the input's offset and
// the output's position lie within their pages.
long splice_through_pipe(int in, int64_t* in_offset, int out, size_t count) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    fcntl(ends[1], F_SETPIPE_SZ, SPLICE_PIPE_SIZE);
    size_t copied = 0;
    int error = 0;
    while (copied < count && error == 0) {
        loff_t offset = *in_offset + static_cast<int64_t>(copied);
        const ssize_t taken = splice(in, &offset, ends[1], nullptr, count - copied, SPLICE_F_MOVE);
        if (taken <= 0) {
            error = taken == 0 ? 0 : errno;
            if (error != EINTR) {
                break;
            }
            error = 0;
            continue;
        }
        // Bytes left in the pipe when the output fails are not copied: the pipe goes with them.
        auto left = static_cast<size_t>(taken);
        while (left > 0) {
            const ssize_t put = splice(ends[0], nullptr, out, nullptr, left, SPLICE_F_MOVE);
            if (put > 0) {
                left -= static_cast<size_t>(put);
                copied += static_cast<size_t>(put);
            } else if (put == 0 || errno != EINTR) {
                error = put == 0 ? EIO : errno;
                break;
            }
        }
    }
    close(ends[0]);
    close(ends[1]);
    *in_offset += static_cast<int64_t>(copied);
    if (copied == 0 && error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<long>(copied);
}
#endif

long system_kernel_copy(int in, int64_t* in_offset, int out, size_t count) {
#if defined(__linux__)
    // copy_file_range is one call, and where input and output lie alike within their pages the
    // file system may share the input's blocks or copy on the server. With the two apart within
    // their pages it copies through a small pipe of its own, a third slower than the larger pipe
    // of splice_through_pipe, so a long sample takes that; a short one is not worth a pipe. A
    // pipe or device as the output has no position and takes the splice.
    bool whole_pages = false;
    if (count > SMALL_COPY) {
        const auto page_size = static_cast<int64_t>(sysconf(_SC_PAGESIZE));
        const off_t out_position = lseek(out, 0, SEEK_CUR);
        whole_pages = out_position >= 0 && (*in_offset - out_position) % page_size == 0;
    }
    if (count <= SMALL_COPY || whole_pages) {
        loff_t offset = *in_offset;
        const ssize_t copied = copy_file_range(in, &offset, out, nullptr, count, 0);
        if (copied >= 0 || (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP &&
                            errno != EINVAL && errno != EBADF)) {
            *in_offset = offset;
            return static_cast<long>(copied);
        }
    }
    return splice_through_pipe(in, in_offset, out, count);
#else
    (void)in;
    (void)in_offset;
    (void)out;
    (void)count;
    errno = ENOSYS;
    return -1;
#endif
}

KernelCopy kernel_copy = system_kernel_copy;
}  // namespace

// Copies [position, end) of the input inside the kernel as far as it will go. It stops at the
// first refusal (an old kernel, another file system, a pipe or a device: EXDEV, ENOSYS,
// EOPNOTSUPP, EINVAL and the like), at a failing write, and at an end the input was not
// expected to have; the mapped copy then goes on from there and meets the same end or failure
// the copy through the process always met.
uint64_t copy_in_kernel(int in, uint64_t position, uint64_t end, int out) {
    uint64_t at = position;
    while (at < end) {
        const uint64_t step = end - at < KERNEL_COPY_STEP ? end - at : KERNEL_COPY_STEP;
        auto offset = static_cast<int64_t>(at);
        const long copied = kernel_copy(in, &offset, out, static_cast<size_t>(step));
        if (copied > 0) {
            at += static_cast<uint64_t>(copied);
        } else if (copied == 0 || errno != EINTR) {
            break;
        }
    }
    return at - position;
}

// The copy through the process: the input mapped a window at a time and written from there.
uint64_t copy_mapped(int in, uint64_t position, uint64_t end, int out) {
    const uint64_t begin = position;
    int flags = MAP_SHARED;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;  // one fault-in per window instead of one per few pages
#endif
    const auto page_size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    while (position < end) {
        // From the page that holds position on, so that no page is mapped twice.
        const uint64_t map_begin = position - position % page_size;
        const uint64_t map_end = map_begin + COPY_WINDOW < end ? map_begin + COPY_WINDOW : end;
        const auto map_size = static_cast<size_t>(map_end - map_begin);
        void* map = mmap(nullptr, map_size, PROT_READ, flags, in, static_cast<off_t>(map_begin));
        if (map == MAP_FAILED) {
            break;
        }
        const uint8_t* bytes = static_cast<const uint8_t*>(map) + (position - map_begin);
        bool failed = false;
        while (position < map_end) {
            const ssize_t written = write(out, bytes, static_cast<size_t>(map_end - position));
            if (written <= 0) {
                failed = true;
                break;
            }
            bytes += written;
            position += static_cast<uint64_t>(written);
        }
        munmap(map, map_size);
        if (failed) {
            break;
        }
    }
    return position - begin;
}

KernelCopy replace_kernel_copy(KernelCopy copy) {
    const KernelCopy previous = kernel_copy;
    kernel_copy = copy;
    return previous;
}

uint64_t copy_file_bytes(FILE* in, uint64_t in_position, FILE* out, uint64_t count) {
    struct stat info {};
    if (fstat(fileno(in), &info) != 0 || !S_ISREG(info.st_mode) || std::fflush(out) != 0) {
        return 0;
    }
    const auto file_size = static_cast<uint64_t>(info.st_size);
    if (in_position >= file_size) {
        return 0;
    }
    // Never map past the end of the file: those pages cannot be read.
    const uint64_t end = count < file_size - in_position ? in_position + count : file_size;
    uint64_t position = in_position + copy_in_kernel(fileno(in), in_position, end, fileno(out));
    if (end - position > SMALL_COPY) {
        position += copy_mapped(fileno(in), position, end, fileno(out));
    }
    return position - in_position;
}

size_t read_file_at(FILE* file, uint64_t position, void* buffer, size_t count) {
    if (position > static_cast<uint64_t>(INT64_MAX)) {
        return 0;
    }
    return read_fully_at(fileno(file), position, static_cast<uint8_t*>(buffer), count);
}
