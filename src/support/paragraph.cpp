/*
 * Aligns the output to 16-byte paragraphs and writes 16-bit words, both through write_bytes.
 */
#include "support/paragraph.h"

#include "support/bytes.h"

namespace {
// Fifteen bytes cover the longest gap, as an aligned position needs none.
constexpr uint8_t fill_source[PARAGRAPH_SIZE - 1] = {
    PARAGRAPH_FILL, PARAGRAPH_FILL, PARAGRAPH_FILL, PARAGRAPH_FILL, PARAGRAPH_FILL,
    PARAGRAPH_FILL, PARAGRAPH_FILL, PARAGRAPH_FILL, PARAGRAPH_FILL, PARAGRAPH_FILL,
    PARAGRAPH_FILL, PARAGRAPH_FILL, PARAGRAPH_FILL, PARAGRAPH_FILL, PARAGRAPH_FILL};
}

void pad_to_paragraph(OutputStream& out) {
    // Position 35 gives 48 - 35 = 13; position 48 gives 0.
    const uint64_t fill_count = paragraph_align(out.position) - out.position;
    write_bytes(out, fill_source, static_cast<size_t>(fill_count));
}

void write_word(uint32_t value, OutputStream& out) {
    uint8_t bytes[2];
    put_u16le(bytes, value);
    write_bytes(out, bytes, sizeof bytes);
}
