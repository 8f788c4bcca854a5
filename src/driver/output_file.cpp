#include "driver/output_file.h"

#include <cerrno>

#include "support/platform.h"
#include "support/temporary_files.h"

namespace {

// The header, the sample headers and a typical song's patterns leave in one write rather than
// one per 4 KiB; the patterns of a big song go straight past it.
constexpr size_t OUTPUT_BUFFER_SIZE = 64 * 1024;

bool with_buffer(OutputFile& output) {
    // Gathered writes pass the stream's buffer by.
    if (output.file != nullptr && !can_gather_writes()) {
        // Not zeroed: only what is written is ever touched.
        output.buffer.reset(new char[OUTPUT_BUFFER_SIZE]);
        std::setvbuf(output.file, output.buffer.get(), _IOFBF, OUTPUT_BUFFER_SIZE);
    }
    return output.file != nullptr;
}

// ".SONG.s3m.retrak-partial-" beside SONG.s3m: hidden, and plain about what it is, in case a
// power cut leaves one behind.
std::string temporary_prefix(const std::string& target) {
    size_t file_part = target.size();
    while (file_part > 0 && !is_path_separator(target[file_part - 1]) &&
           !(file_part == 2 && target[1] == ':')) {
        --file_part;
    }
    return target.substr(0, file_part) + "." + target.substr(file_part) + ".retrak-partial-";
}

// A name of prefix and six random letters that no file had; nullptr when the folder takes no
// new file. Lower case only, as a case-blind file system would see it anyway. Each name is in
// the interrupt list before its file exists, so no moment has the file without the name there.
FILE* create_temporary_file(const std::string& prefix, std::string& name, int& ticket) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr uint64_t letter_count = sizeof letters - 1;
    // One draw of the system's entropy for all the letters, not one per letter. A name taken
    // moves on to fresh letters.
    uint64_t bits = random_bits();
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        // splitmix64, so that each attempt's letters are new however the draw fell.
        bits += 0x9E3779B97F4A7C15u;
        uint64_t mixed = bits;
        mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
        mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
        mixed ^= mixed >> 31;
        for (int i = 0; i < 6; ++i) {
            name += letters[mixed % letter_count];
            mixed /= letter_count;
        }
        ticket = register_temporary_file(name);
        bool name_taken = false;
        FILE* file = create_new_file(name, name_taken);
        if (file != nullptr) {
            return file;
        }
        // Another file has the name, not ours to remove (only an interrupt on this thread in
        // this instant would: the price of never missing a file of our own).
        unregister_temporary_file(ticket);
        ticket = -1;
        if (!name_taken) {
            return nullptr;
        }
    }
    return nullptr;
}

void forget_temporary(OutputFile& output) {
    unregister_temporary_file(output.ticket);
    output.ticket = -1;
    output.temporary.clear();
}

}  // namespace

void (*after_creating_temporary_output)() = nullptr;

bool open_output_file(const std::string& name, OutputFile& output) {
    output.target = follow_symbolic_links(name);
    uint32_t permissions = 0;
    const ExistingOutput existing = examine_output(output.target, permissions);
    if (existing == ExistingOutput::directory || existing == ExistingOutput::not_writable) {
        output.error = existing == ExistingOutput::directory ? EISDIR : errno;
        return false;
    }
    if (existing != ExistingOutput::in_place) {
        // Once an interrupt is removing the temporary files, nothing new is created.
        if (!begin_temporary_file()) {
            output.error = EINTR;
            return false;
        }
        output.file =
            create_temporary_file(temporary_prefix(output.target), output.temporary, output.ticket);
        if (output.file != nullptr && after_creating_temporary_output != nullptr) {
            after_creating_temporary_output();
        }
        end_temporary_file();
        if (output.file != nullptr) {
            if (existing == ExistingOutput::replaceable) {
                set_permissions(output.file, permissions);
            }
            return with_buffer(output);
        }
        output.temporary.clear();
    }
    output.file = std::fopen(name.c_str(), "wb");
    output.error = output.file == nullptr ? errno : 0;
    return with_buffer(output);
}

bool finish_output_file(OutputFile& output) {
    // A failed write is not told when it happens: its errno is the last this thread saw,
    // unless the flush or the close fails afresh.
    const bool write_failed = std::ferror(output.file) != 0 || output.write_error != 0;
    output.error = output.write_error != 0 ? output.write_error : write_failed ? errno : 0;
    const bool flush_failed = std::fflush(output.file) != 0;
    if (flush_failed) {
        output.error = errno;
    }
    const bool close_failed = std::fclose(output.file) != 0;
    if (close_failed && !write_failed && !flush_failed) {
        output.error = errno;
    }
    output.file = nullptr;
    bool complete = !write_failed && !flush_failed && !close_failed;
    if (!output.temporary.empty()) {
        if (complete) {
            complete = replace_file(output.temporary, output.target);
            output.error = complete ? 0 : errno;
        }
        if (!complete) {
            remove_file(output.temporary.c_str());
        }
        forget_temporary(output);
    }
    return complete;
}

void abandon_output_file(OutputFile& output) {
    if (output.file != nullptr) {
        std::fclose(output.file);
        output.file = nullptr;
    }
    if (!output.temporary.empty()) {
        remove_file(output.temporary.c_str());
        forget_temporary(output);
    }
}
