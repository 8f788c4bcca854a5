/*
 * Runs a conversion from one temporary file to another and reads the finished S3M back into a
 * vector. The offset helpers then find their way through that vector by the file's own counts and
 * parapointers, each of which counts units of 16 bytes. The remaining helpers make test bytes,
 * drain files and descriptors, and measure this process.
 */
#include "convert_helpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "converter_state.h"
#include "s3m/s3m_writer.h"

Conversion convert_bytes(const std::vector<uint8_t>& mtm, bool resample_large,
                         bool capture_console) {
    ConverterState state;
    state.input.file = std::tmpfile();
    state.output.file = std::tmpfile();
    std::fwrite(mtm.data(), 1, mtm.size(), state.input.file);
    std::fflush(state.input.file);  // a file is read by position, past the stream
    state.resample_large = resample_large;
    state.console = retrak::stdout_sink();

    if (capture_console) {
        testing::internal::CaptureStdout();
    }
    convert_mtm(state);
    Conversion result;
    if (capture_console) {
        result.console = testing::internal::GetCapturedStdout();
    }

    std::fflush(state.output.file);
    std::rewind(state.output.file);
    // The converter's own position sets how much is read back; if the file holds less, the second
    // resize cuts the vector to what was there.
    result.output.resize(state.output.position);
    const size_t got = std::fread(result.output.data(), 1, result.output.size(), state.output.file);
    result.output.resize(got);
    std::fclose(state.output.file);
    std::fclose(state.input.file);
    return result;
}

std::vector<uint8_t> distinct_bytes(size_t length, uint32_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        // The product wraps modulo 2^32 and its top byte is kept, as the low byte would repeat
        // every 256 bytes. With seed 0 the bytes begin 0x00, 0x9E, 0x3C.
        bytes[i] = static_cast<uint8_t>((static_cast<uint32_t>(i) * 2654435761U + seed) >> 24);
    }
    return bytes;
}

uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t offset) {
    // Low byte first: 0x34 0x12 gives 0x1234. An offset past the end throws from at() instead of
    // reading stray memory.
    return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t offset) {
    return u16_at(bytes, offset) | (uint32_t{u16_at(bytes, offset + 2)} << 16);
}

size_t sample_header_offset(const std::vector<uint8_t>& s3m, uint32_t sample) {
    // The orders, one byte each, follow the 96-byte header, and the sample parapointers follow
    // them. With 2 orders the table is at 98, and a stored 0x20 means byte 512.
    const size_t table = 96 + u16_at(s3m, 32);
    return size_t{u16_at(s3m, table + 2 * sample)} * 16;
}

size_t pattern_offset(const std::vector<uint8_t>& s3m, uint32_t pattern) {
    const size_t table = 96 + u16_at(s3m, 32) + 2 * size_t{u16_at(s3m, 34)};
    return size_t{u16_at(s3m, table + 2 * pattern)} * 16;
}

size_t sample_data_offset(const std::vector<uint8_t>& s3m, uint32_t sample) {
    const size_t header = sample_header_offset(s3m, sample);
    // This parapointer has 24 bits, its high byte stored ahead of the low word: 0x01 and 0x0002
    // give 0x10002 * 16 = 0x100020.
    return ((size_t{s3m.at(header + 13)} << 16) | u16_at(s3m, header + 14)) * 16;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_until_end(int fd) {
    std::string shown;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        shown.append(buffer, static_cast<size_t>(got));
    }
    return shown;
}

uint64_t virtual_memory_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) {
            // The kernel gives the figure in kB; stoull skips the blanks before it and stops at
            // the unit.
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}
