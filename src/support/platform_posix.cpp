#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#endif
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "support/platform.h"

void clear_screen() {
    if (isatty(STDOUT_FILENO) == 1) {
        // Reset attributes (light grey on black), clear the whole screen, cursor to top-left.
        std::fputs("\x1b[0m\x1b[2J\x1b[H", stdout);
    }
}

namespace {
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
}  // namespace

bool standard_output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool may_defer_standard_output() {
    return true;
}

void write_standard_output(const char* text, size_t length) {
    write_all(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(text), length);
}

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

bool is_regular_file(FILE* stream) {
    struct stat info {};
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

bool same_file(const char* first, const char* second) {
    struct stat first_info {};
    struct stat second_info {};
    if (stat(first, &first_info) != 0 || stat(second, &second_info) != 0) {
        return false;
    }
    return first_info.st_dev == second_info.st_dev && first_info.st_ino == second_info.st_ino;
}

bool is_path_separator(char c) {
    return c == '/';
}

namespace {
// The input is mapped a window at a time, so resident memory stays bounded however long the
// sample.
constexpr uint64_t COPY_WINDOW = 2 * 1024 * 1024;

// One request of the kernel copy at most: the kernel itself stops a little short of 2 GiB.
constexpr uint64_t KERNEL_COPY_STEP = uint64_t{1} << 30;

// Up to this many bytes a copy costs its calls more than its bytes: one kernel call without a
// pipe, and when the kernel refuses, the caller's buffer rather than a mapping.
constexpr uint64_t SMALL_COPY = 256 * 1024;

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
}  // namespace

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

std::string follow_symbolic_links(const std::string& path) {
    std::string name = path;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return name;
        }
        std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
        const ssize_t length = readlink(name.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
            return name;
        }
        target.resize(static_cast<size_t>(length));
        if (target.front() != '/') {
            const size_t slash = name.rfind('/');
            target =
                (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + target;
        }
        name = target;
    }
    return name;
}

ExistingOutput examine_output(const std::string& path, uint32_t& permissions) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? ExistingOutput::missing : ExistingOutput::not_writable;
    }
    if (S_ISDIR(info.st_mode)) {
        return ExistingOutput::directory;
    }
    if (!S_ISREG(info.st_mode) || info.st_nlink > 1) {
        return ExistingOutput::in_place;
    }
    if (access(path.c_str(), W_OK) != 0) {
        return ExistingOutput::not_writable;
    }
    permissions = static_cast<uint32_t>(info.st_mode & 07777);
    return ExistingOutput::replaceable;
}

FILE* create_new_file(const std::string& name, bool& name_taken) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    name_taken = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(name.c_str());
    }
    return file;
}

bool set_permissions(FILE* file, uint32_t permissions) {
    return fchmod(fileno(file), static_cast<mode_t>(permissions)) == 0;
}

bool replace_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const char* name) {
    unlink(name);
}

void pause_one_millisecond() {
    poll(nullptr, 0, 1);
}

namespace {
void (*interrupt_cleanup)() = nullptr;

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

// Ends by the signal itself once the cleanup is done, so that a shell loop or make around the
// program stops too, as it would for any program killed by it.
extern "C" void end_on_interrupt(int signal_number) {
    if (interrupt_cleanup != nullptr) {
        interrupt_cleanup();
    }
    std::signal(signal_number, SIG_DFL);
    sigset_t only_this;
    sigemptyset(&only_this);
    sigaddset(&only_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only_this, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);  // not reached: the default action ends the process
}
}  // namespace

void on_interrupt(void (*cleanup)()) {
    interrupt_cleanup = cleanup;
    struct sigaction action {};
    action.sa_handler = end_on_interrupt;
    // A second interrupt during the cleanup waits for it rather than starting it again.
    sigemptyset(&action.sa_mask);
    for (const int signal_number : INTERRUPTS) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (const int signal_number : INTERRUPTS) {
        sigaction(signal_number, &action, nullptr);
    }
}
