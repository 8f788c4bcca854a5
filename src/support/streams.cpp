#include "support/streams.h"

#include <sys/types.h>

#include "support/platform.h"

void write_bytes(OutputStream& out, const void* data, size_t count) {
    if (count == 0) {
        return;
    }
    std::fwrite(data, 1, count, out.file);
    out.position += count;
}

bool seek_input(FILE* in, uint64_t position) {
    if (position > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
#ifdef _WIN32
    return _fseeki64(in, static_cast<long long>(position), SEEK_SET) == 0;
#else
    return fseeko(in, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

size_t read_at(FILE* in, uint64_t position, void* buffer, size_t count) {
    if (!seek_input(in, position) || count == 0) {
        return 0;
    }
    return std::fread(buffer, 1, count, in);
}

uint64_t copy_input_to_output(FILE* in, uint64_t position, OutputStream& out, uint64_t count) {
    const uint64_t copied = copy_file_bytes(in, position, out.file, count);
    out.position += copied;
    return copied;
}
