/*
 * Turns MTM header and sample records into S3M structs, then writes those structs field by field
 * at fixed offsets, so struct padding never reaches the file. The built header marks all channels
 * unused, so set_channel_settings has to run before the header is serialized. A built sample has
 * memseg 0, which must be filled in from the layout before its record is serialized.
 */
#include "s3m/s3m_records.h"

#include <cstring>

#include "s3m/downsample.h"
#include "support/bytes.h"

// The header, the order list and the layout must share this rounded count, or the parapointers
// would miss their blocks: 5 orders count as 6, while 6 stay 6.
uint32_t s3m_order_count(const MtmHeader& header) {
    const uint32_t orders = mtm_order_count(header);
    return orders + (orders % 2);
}

S3mHeader build_s3m_header(const MtmHeader& mtm) {
    // Zeroed first, so flags, ultra_click and any name bytes beyond the MTM field's length stay 0.
    S3mHeader header{};
    std::memcpy(header.song_name, mtm.song_name, sizeof mtm.song_name);
    header.eof_marker = 0x1A;
    header.file_type = 16;
    header.order_count = static_cast<uint16_t>(s3m_order_count(mtm));
    header.instrument_count = mtm.sample_count;
    // The MTM field is the index of the last pattern, so 0 still means one pattern.
    header.pattern_count = static_cast<uint16_t>(mtm.last_pattern + 1);
    header.tracker_version = 0x1301;
    header.sample_format = 2;  // unsigned sample data
    std::memcpy(header.signature, "SCRM", 4);
    header.global_volume = 64;
    header.initial_speed = 6;
    header.initial_tempo = 125;
    // Master volume 48 with bit 7 set: without the stereo bit every player mixes the song to
    // mono and the left/right channel settings below would do nothing.
    header.master_volume = 0xB0;
    // The channel settings only say left or right; the pan table holds the positions.
    header.default_pan = PAN_TABLE_FOLLOWS;
    std::memset(header.channel_settings, CHANNEL_UNUSED, sizeof header.channel_settings);
    return header;
}

void set_channel_settings(S3mHeader& header, const MtmHeader& mtm) {
    const uint32_t used =
        mtm.channel_count < S3M_CHANNEL_COUNT ? mtm.channel_count : S3M_CHANNEL_COUNT;
    for (uint32_t i = 0; i < used; ++i) {
        // Neighbouring channels share a number, and the remainder keeps it within 0 to 7 for left
        // and 8 to 15 for right. Channel 5 with pan 12 gets 2 + 8 = 10; channel 16 starts again at
        // 0. Pan 8 itself counts as left.
        const uint32_t left_channel = (i / 2) % 8;
        const uint32_t right_side = mtm.pan[i] > 8 ? 8 : 0;
        header.channel_settings[i] = static_cast<uint8_t>(left_channel + right_side);
    }
}

void build_pan_table(const MtmHeader& mtm, uint8_t* table) {
    constexpr uint8_t POSITION_SET = 0x20;
    constexpr uint8_t RIGHTMOST = 15;
    std::memset(table, 0, S3M_PAN_TABLE_SIZE);
    const uint32_t used =
        mtm.channel_count < S3M_PAN_TABLE_SIZE ? mtm.channel_count : S3M_PAN_TABLE_SIZE;
    for (uint32_t i = 0; i < used; ++i) {
        // A pan above 15 would spill out of the low nibble into the flag bits; 20 is held to 15
        // and stored as 0x2F.
        const uint8_t position = mtm.pan[i] < RIGHTMOST ? mtm.pan[i] : RIGHTMOST;
        table[i] = static_cast<uint8_t>(POSITION_SET | position);
    }
}

namespace {
// round(8363 * 2^((i - 8) / 96)): finetune -8 at index 0, none at 8, +7 at 15.
constexpr uint32_t FINETUNE_RATE[16] = {7894, 7951, 8008, 8066, 8125, 8184, 8243, 8303,
                                        8363, 8424, 8485, 8546, 8608, 8670, 8733, 8797};
static_assert(FINETUNE_RATE[8] == DEFAULT_C2_SPEED, "finetune 0 plays at the plain rate");
}  // namespace

// The mask keeps the index within the table for every byte value: -1 is 255, and 263 & 15 = 7
// picks 8303.
uint32_t finetune_c2_speed(int8_t finetune) {
    // (f + 8) & 15 for the signed nibble f is the unsigned nibble plus 8, wrapped.
    return FINETUNE_RATE[(static_cast<uint8_t>(finetune) + 8) & 15];
}

S3mSample build_s3m_sample(const MtmSample& mtm, bool resample_large) {
    S3mSample sample{};
    sample.type = 1;
    sample.length = mtm.length;
    sample.loop_begin = mtm.loop_start;
    sample.loop_end = mtm.loop_end;
    sample.c2_speed = finetune_c2_speed(mtm.finetune);
    // The shrink needs length, loop points and rate already in the record, so it comes after them.
    if (is_shrunk(mtm.length, resample_large)) {
        shrink_sample_header(sample, mtm.length);
    }
    sample.volume = mtm.volume;
    // Decided after any shrink, from the final loop points; an end at or before the begin means no
    // loop.
    const uint8_t loop_bit = sample.loop_end > sample.loop_begin ? 1 : 0;
    sample.flags = static_cast<uint8_t>(loop_bit | (mtm.attribute << 4));
    std::memcpy(sample.sample_name, mtm.name, sizeof mtm.name);
    std::memcpy(sample.signature, "SCRS", 4);
    return sample;
}

void serialize_s3m_header(const S3mHeader& header, uint8_t* bytes) {
    // Clearing the whole image gives the reserved bytes, which are skipped below, a defined value.
    std::memset(bytes, 0, S3M_HEADER_SIZE);
    std::memcpy(bytes + 0, header.song_name, 28);
    bytes[28] = header.eof_marker;
    bytes[29] = header.file_type;
    // 30..31 reserved
    put_u16le(bytes + 32, header.order_count);
    put_u16le(bytes + 34, header.instrument_count);
    put_u16le(bytes + 36, header.pattern_count);
    put_u16le(bytes + 38, header.flags);
    put_u16le(bytes + 40, header.tracker_version);
    put_u16le(bytes + 42, header.sample_format);
    std::memcpy(bytes + 44, header.signature, 4);
    bytes[48] = header.global_volume;
    bytes[49] = header.initial_speed;
    bytes[50] = header.initial_tempo;
    bytes[51] = header.master_volume;
    bytes[52] = header.ultra_click;
    bytes[53] = header.default_pan;
    // 54..61 reserved, 62..63 no extra-data parapointer
    std::memcpy(bytes + 64, header.channel_settings, 32);
}

void serialize_s3m_sample(const S3mSample& sample, uint8_t* bytes) {
    std::memset(bytes, 0, S3M_SAMPLE_SIZE);
    bytes[0] = sample.type;
    // 1..12 DOS file name: empty
    bytes[13] = static_cast<uint8_t>(sample.memseg >> 16);
    put_u16le(bytes + 14, sample.memseg);
    put_u32le(bytes + 16, sample.length);
    put_u32le(bytes + 20, sample.loop_begin);
    put_u32le(bytes + 24, sample.loop_end);
    bytes[28] = sample.volume;
    // 29 reserved
    bytes[30] = sample.pack;
    bytes[31] = sample.flags;
    put_u32le(bytes + 32, sample.c2_speed);
    // 36..47 reserved
    std::memcpy(bytes + 48, sample.sample_name, 28);
    std::memcpy(bytes + 76, sample.signature, 4);
}
