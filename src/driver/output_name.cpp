/*
 * Turns the input path into the output path by string work alone; the file system is not
 * consulted.
 */
#include "driver/output_name.h"

#include "support/platform.h"

std::string derive_output_name(const std::string& input_name) {
    size_t file_part = 0;
    for (size_t i = 0; i < input_name.size(); ++i) {
        if (is_path_separator(input_name[i])) {
            file_part = i + 1;
        }
    }
#ifdef _WIN32
    // A bare drive prefix ("C:song.mtm") belongs to the directory part.
    if (file_part == 0 && input_name.size() >= 2 && input_name[1] == ':') {
        file_part = 2;
    }
#endif
    std::string output = input_name;
    // Searching from the file part keeps dots in folder names: "my.songs/a.b.mtm" gives
    // "my.songs/a.s3m".
    const size_t first_dot = output.find('.', file_part);
    if (first_dot != std::string::npos) {
        output.resize(first_dot);
    }
    return output + ".s3m";
}
