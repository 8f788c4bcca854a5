// The conversions behind the library's interface, in C++: retrak.h's C functions translate
// their records to and from these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "retrak.hpp"

namespace retrak::core {

Result convert_file(const std::string& input_name, const std::string& output_name,
                    const Options& options);

Result convert_buffer(const std::string& name, const uint8_t* data, size_t size,
                      std::vector<uint8_t>& output, const Options& options);

Result convert_head(const std::string& name, const uint8_t* data, size_t held, uint64_t size,
                    std::vector<uint8_t>& output, std::vector<InputPiece>& pieces,
                    const Options& options);

std::string output_name_for(const std::string& input_name);

void remove_partial_outputs_on_interrupt(void (*first)());

}  // namespace retrak::core
