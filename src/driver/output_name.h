// Where the converted song goes: beside the input, named after it.
#pragma once

#include <string>

// Longest name, in bytes, that the driver accepts for the input or the derived output.
constexpr size_t MAX_FILE_NAME_LENGTH = 127;

// Keeps the directory part, cuts the file-name part at its first '.', appends ".s3m".
std::string derive_output_name(const std::string& input_name);
