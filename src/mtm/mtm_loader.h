// The reading half of a conversion: each step seeks to an absolute position first, and what
// the file lacks reads as zero bytes (0xFF in the order list).
#pragma once

#include <cstdint>

#include "mtm/mtm_records.h"

struct ConverterState;
struct InputStream;

// The header, and the first count sample records in one read, from any input: the loader's
// and the cut-short count's one way of reading them.
MtmHeader read_mtm_header(InputStream& input);
void read_sample_records(InputStream& input, uint32_t count, MtmSample* samples);

void load_mtm_header(ConverterState& state);

// Allocates the MTM and S3M sample tables and the data offsets (nothing for a song without
// samples), then reads every sample record into the MTM table.
void allocate_sample_tables(ConverterState& state);
void load_sample_records(ConverterState& state);

// Input position of each sample's data, by the full lengths stored in the file.
void compute_sample_offsets(ConverterState& state);

// Reads the orders into a buffer of s3m_order_count bytes that is first filled with 0xFF.
void load_order_list(ConverterState& state, uint8_t* orders);

void load_tracks(ConverterState& state);
void load_pattern_table(ConverterState& state);

// "Reading Mtm: ..." with the song name, pattern, sample and order counts.
void print_mtm_summary(const ConverterState& state);
