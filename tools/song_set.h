// Songs that together reach every MTM effect and extended command, 1 to 32 channels, 0 to 63
// samples, every kind of loop, long samples and a file that ends early. The player round trip
// judges them, the Windows comparison converts them on both builds, the fuzzer starts from one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mtm_builder.h"

struct NamedSong {
    std::string name;
    std::vector<uint8_t> bytes;
};

MtmSong every_effect_song();

// 256 patterns, every cell of their 32 channels full: pattern 10x would begin past the first
// 1 MiB, so it is refused.
MtmSong patterns_past_one_mib_song();

// One sample that claims almost 4 GiB: converting it writes for seconds, long enough to be
// interrupted in the middle.
MtmSong slow_to_write_song();
// A first sample declaring 256 MiB the file lacks: the second's data would begin past what S3M
// addresses, so it is refused.
MtmSong sample_data_past_256_mib_song();

// After a short sample, long ones of uneven lengths, whose bytes -r picks 1 to 17 bytes apart;
// the last declares 1 MiB of which the file holds five bytes.
MtmSong uneven_long_samples_song();
// Ends a third of the way into a long sample, which a shorter long sample follows.
std::vector<uint8_t> cut_in_long_sample_bytes();

// The demo, every_effect, wide, bare, loops and truncated, in that order.
std::vector<NamedSong> converter_song_set();
