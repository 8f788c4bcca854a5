// Where the converted song goes: beside the input, named after it.
#pragma once

#include <string>

// Keeps the directory part, cuts the file-name part at its first '.', appends ".s3m".
std::string derive_output_name(const std::string& input_name);
