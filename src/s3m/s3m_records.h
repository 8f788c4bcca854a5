// The S3M header and sample header as built from an MTM song, and their on-disk images.
#pragma once

#include <cstdint>

#include "mtm/mtm_records.h"

constexpr uint32_t S3M_HEADER_SIZE = 96;
constexpr uint32_t S3M_SAMPLE_SIZE = 80;
constexpr uint32_t S3M_CHANNEL_COUNT = 32;
constexpr uint32_t DEFAULT_C2_SPEED = 8363;
constexpr uint8_t CHANNEL_UNUSED = 0xFF;
// default_pan says a pan table of one byte per channel follows the parapointers.
constexpr uint8_t PAN_TABLE_FOLLOWS = 0xFC;
constexpr uint32_t S3M_PAN_TABLE_SIZE = 32;
constexpr uint8_t ORDER_FILL = 0xFF;

struct S3mHeader {
    uint8_t song_name[28];
    uint8_t eof_marker;
    uint8_t file_type;
    uint16_t order_count;
    uint16_t instrument_count;
    uint16_t pattern_count;
    uint16_t flags;
    uint16_t tracker_version;
    uint16_t sample_format;
    uint8_t signature[4];
    uint8_t global_volume;
    uint8_t initial_speed;
    uint8_t initial_tempo;
    uint8_t master_volume;
    uint8_t ultra_click;
    uint8_t default_pan;
    uint8_t channel_settings[32];
};

struct S3mSample {
    uint8_t type;
    uint32_t memseg;  // paragraph number of the sample data, 24 bits
    uint32_t length;
    uint32_t loop_begin;
    uint32_t loop_end;
    uint8_t volume;
    uint8_t pack;
    uint8_t flags;
    uint32_t c2_speed;
    uint8_t sample_name[28];
    uint8_t signature[4];
};

// Orders written: the MTM orders, plus one 0xFF entry when their number is odd.
uint32_t s3m_order_count(const MtmHeader& header);

// The header image without its channel settings.
S3mHeader build_s3m_header(const MtmHeader& mtm);

// One setting per MTM channel (at most 32): left or right channel by its pan position.
void set_channel_settings(S3mHeader& header, const MtmHeader& mtm);

// Each channel's own position: 0x20 (the position is set) with the MTM pan position, 0 for
// channels the song does not use.
void build_pan_table(const MtmHeader& mtm, uint8_t* table);

// The rate of C for an MTM finetune byte: its low nibble, -8..7 eighths of a semitone.
uint32_t finetune_c2_speed(int8_t finetune);

// Everything but memseg; long samples are shrunk here when resample_large is set.
S3mSample build_s3m_sample(const MtmSample& mtm, bool resample_large);

void serialize_s3m_header(const S3mHeader& header, uint8_t* bytes);
void serialize_s3m_sample(const S3mSample& sample, uint8_t* bytes);
