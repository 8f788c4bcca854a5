#include "support/streams.h"

#include <sys/types.h>

#include <cinttypes>
#include <cstring>
#include <exception>

#include "support/failure.h"
#include "support/platform.h"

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
    } else {
        std::fwrite(data, 1, count, out.file);
    }
    out.position += count;
}

uint64_t input_file_size(FILE* file) {
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0) {
        return 0;
    }
    const long long size = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) {
        return 0;
    }
    const off_t size = ftello(file);
#endif
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

bool seek_input(InputStream& in, uint64_t position) {
    if (position > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    if (in.file == nullptr) {
        in.position = position;
        return true;
    }
    if (in.file_position_known && in.position == position) {
        return true;
    }
#ifdef _WIN32
    const bool moved = _fseeki64(in.file, static_cast<long long>(position), SEEK_SET) == 0;
#else
    const bool moved = fseeko(in.file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
    in.file_position_known = moved;
    in.position = position;
    return moved;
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

const uint8_t* held_shrunk_sample(const InputStream& in, uint64_t position) {
    if (in.ranges != nullptr) {
        for (const HeldRange& range : *in.ranges) {
            if (range.shrunk && range.position == position) {
                return range.data;
            }
        }
    }
    return nullptr;
}

size_t read_input(InputStream& in, void* buffer, size_t count) {
    if (count == 0) {
        return 0;
    }
    if (in.file != nullptr) {
        const size_t got = std::fread(buffer, 1, count, in.file);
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
    copied = copy_file_bytes(in.file, position, out.file, count);
    out.position += copied;
    return copied;
}
