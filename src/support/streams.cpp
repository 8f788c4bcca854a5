#include "support/streams.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <exception>

#include "support/failure.h"
#include "support/platform.h"

namespace {
// Bytes a gathering output holds back at most before it writes them: a block the allocator
// keeps and hands out again, never one it maps and unmaps for each conversion.
constexpr size_t WAITING_LIMIT = 64 * 1024;
// A write at least this long leaves at once, behind what waits, from where it stands.
constexpr size_t DIRECT_WRITE = 16 * 1024;

void send_pending(OutputStream& out, const uint8_t* extra, size_t extra_count) {
    std::vector<GatherPiece> pieces;
    pieces.reserve(out.pending.size() + 1);
    for (const PendingPiece& piece : out.pending) {
        pieces.push_back(piece.from_input
                             ? GatherPiece{nullptr, piece.position, piece.count}
                             : GatherPiece{out.waiting.data() + piece.position, 0, piece.count});
    }
    if (extra_count != 0) {
        pieces.push_back({extra, 0, extra_count});
    }
    if (out.error == 0 && !pieces.empty()) {
        out.error = write_gathered(out.file, out.copy_source, out.copy_source_size, pieces.data(),
                                   pieces.size(), out.map_copies);
    }
    out.waiting.clear();
    out.pending.clear();
    out.mapped_span_begin = UINT64_MAX;
    out.mapped_span_end = 0;
}

void gather_bytes(OutputStream& out, const uint8_t* bytes, size_t count) {
    if (count >= DIRECT_WRITE || out.waiting.size() + count > WAITING_LIMIT) {
        send_pending(out, bytes, count >= DIRECT_WRITE ? count : 0);
        if (count >= DIRECT_WRITE) {
            return;
        }
    }
    if (out.waiting.capacity() == 0) {
        out.waiting.reserve(WAITING_LIMIT);  // grows no more: never copied as it fills
    }
    if (!out.pending.empty() && !out.pending.back().from_input) {
        out.pending.back().count += count;
    } else {
        out.pending.push_back({false, out.waiting.size(), count});
    }
    out.waiting.insert(out.waiting.end(), bytes, bytes + count);
}

// Queues count bytes of the input from position on, as far as the input has them; returns
// how many.
uint64_t gather_copy(const InputStream& in, uint64_t position, OutputStream& out, uint64_t count) {
    const uint64_t available = position < in.size ? std::min(count, in.size - position) : 0;
    if (available == 0) {
        return 0;
    }
    if (available <= GATHERED_COPY_LIMIT) {
        const uint64_t begin = std::min(out.mapped_span_begin, position);
        const uint64_t end = std::max(out.mapped_span_end, position + available);
        if (end - begin > GATHERED_SPAN_LIMIT) {
            send_pending(out, nullptr, 0);
        }
        out.mapped_span_begin = std::min(out.mapped_span_begin, position);
        out.mapped_span_end = std::max(out.mapped_span_end, position + available);
    }
    out.copy_source = in.file;
    out.copy_source_size = in.size;
    // Samples that need no fill between them are one copy: one call of the kernel's copy.
    PendingPiece* last = out.pending.empty() ? nullptr : &out.pending.back();
    if (last != nullptr && last->from_input && last->position + last->count == position) {
        last->count += available;
    } else {
        out.pending.push_back({true, position, available});
    }
    out.position += available;
    return available;
}
}  // namespace

void write_bytes(OutputStream& out, const void* data, size_t count) {
    if (count == 0) {
        return;
    }
    if (out.memory != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        try {
            out.memory->insert(out.memory->end(), bytes, bytes + count);
        } catch (const std::exception&) {  // bad_alloc, or length_error past max_size
            fail("Error allocating %" PRIu64 " bytes.\n", uint64_t{out.memory->size()} + count);
        }
    } else if (out.gather) {
        gather_bytes(out, static_cast<const uint8_t*>(data), count);
    } else {
        std::fwrite(data, 1, count, out.file);
    }
    out.position += count;
}

void flush_output(OutputStream& out) {
    if (out.gather) {
        send_pending(out, nullptr, 0);
    }
}

uint64_t input_file_size(FILE* file) {
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0) {
        return 0;
    }
    const long long size = _ftelli64(file);
    return size < 0 ? 0 : static_cast<uint64_t>(size);
#else
    // Asked of the file, not found by a seek to its end: the system's stream would fill its
    // buffer from there, one read of up to 64 KiB that nothing uses.
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || info.st_size < 0) {
        return 0;
    }
    return static_cast<uint64_t>(info.st_size);
#endif
}

bool seek_input(InputStream& in, uint64_t position) {
    if (position > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    in.position = position;
    return true;
}

namespace {
// Where a range held apart holds all of [position, position + count).
const uint8_t* held_elsewhere(const InputStream& in, uint64_t position, uint64_t count) {
    if (in.ranges != nullptr) {
        for (const HeldRange& range : *in.ranges) {
            if (!range.shrunk && position >= range.position &&
                position - range.position <= range.count &&
                count <= range.count - (position - range.position)) {
                return range.data + (position - range.position);
            }
        }
    }
    throw InputNotHeld{};
}
}  // namespace

const HeldRange* held_shrunk_range(const InputStream& in, uint64_t position) {
    if (in.ranges != nullptr) {
        for (const HeldRange& range : *in.ranges) {
            if (range.shrunk && range.position == position) {
                return &range;
            }
        }
    }
    return nullptr;
}

void leave_picked_bytes(OutputStream& out, uint64_t input_position, uint64_t count) {
    if (out.picked_pieces == nullptr) {
        throw InputNotHeld{};
    }
    out.picked_pieces->push_back({out.position, input_position, count});
    out.position += count;
}

size_t read_input(InputStream& in, void* buffer, size_t count) {
    if (count == 0) {
        return 0;
    }
    if (in.file != nullptr) {
        const size_t got = read_file_at(in.file, in.position, buffer, count);
        in.position += got;
        return got;
    }
    if (in.position >= in.size) {
        return 0;
    }
    const uint64_t left = in.size - in.position;
    const size_t got = left < count ? static_cast<size_t>(left) : count;
    const uint8_t* from = in.data + in.position;
    if (in.position + got > in.held) {
        from = held_elsewhere(in, in.position, got);
    }
    std::memcpy(buffer, from, got);
    in.position += got;
    return got;
}

size_t read_at(InputStream& in, uint64_t position, void* buffer, size_t count) {
    if (!seek_input(in, position)) {
        return 0;
    }
    return read_input(in, buffer, count);
}

uint64_t copy_input_to_output(InputStream& in, uint64_t position, OutputStream& out,
                              uint64_t count) {
    uint64_t copied = 0;
    if (in.file == nullptr) {
        // Straight from the caller's block: nothing to read, and nothing past its end.
        const uint64_t available = position < in.size ? in.size - position : 0;
        copied = count < available ? count : available;
        if (out.pieces != nullptr) {
            // Samples that need no fill between them are one piece: one slice of the file.
            retrak::InputPiece* last = out.pieces->empty() ? nullptr : &out.pieces->back();
            if (last != nullptr && last->output_position + last->count == out.position &&
                last->input_position + last->count == position) {
                last->count += copied;
            } else if (copied != 0) {
                out.pieces->push_back({out.position, position, copied});
            }
            out.position += copied;
            return copied;
        }
        if (copied != 0 && position + copied > in.held) {
            throw InputNotHeld{};
        }
        write_bytes(out, in.data + position, static_cast<size_t>(copied));
        return copied;
    }
    if (out.file == nullptr) {
        return 0;
    }
    if (out.gather) {
        return gather_copy(in, position, out, count);
    }
    copied = copy_file_bytes(in.file, position, out.file, count);
    out.position += copied;
    return copied;
}
