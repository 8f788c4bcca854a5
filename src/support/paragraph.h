// Every block of an S3M file after the parapointer tables starts on a 16-byte paragraph.
#pragma once

#include <cstdint>

#include "support/streams.h"

constexpr uint8_t PARAGRAPH_FILL = 0x80;
constexpr uint32_t PARAGRAPH_SIZE = 16;

constexpr uint64_t paragraph_align(uint64_t position) {
    return position + ((PARAGRAPH_SIZE - position % PARAGRAPH_SIZE) % PARAGRAPH_SIZE);
}

void pad_to_paragraph(OutputStream& out);

// Writes the low 16 bits of value, low byte first.
void write_word(uint32_t value, OutputStream& out);
