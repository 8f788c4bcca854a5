// Writes the fuzzer's seed songs into a directory: the demo and a few small songs that reach the
// corners of the format (no samples, long samples for -r, references past the counts, layouts
// past what S3M addresses, ...).
// make_fuzz_seeds DIR [LARGE_DIR]
// LARGE_DIR receives the seeds too long for every target: a whole sample over 256 KiB, so that
// a file conversion copies it through the mapped window rather than the chunk.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "demo_song.h"
#include "mtm_builder.h"
#include "song_set.h"

namespace {

MtmSong long_sample_with_offsets() {
    MtmSong song;
    song.name = "long sample";
    song.samples = {
        // The records declare the lengths; the file holds only the start of the data, the
        // rest reads as zero. That keeps the seed, and so the fuzzer's input size, small.
        {.name = "long",
         .data = std::vector<uint8_t>(1000, 0x70),
         .declared_length = 128000,
         .loop_start = 1000,
         .loop_end = 100000},
        {.name = "limit", .data = std::vector<uint8_t>(1000, 0x50), .declared_length = 64000},
    };
    song.tracks = {make_track({{0, {30, 1, 9, 0x80}}, {4, {0, 0, 9, 0xFF}}, {8, {30, 2, 9, 0x10}}}),
                   make_track({{0, {0, 0, 9, 0x40}}})};
    song.patterns = {make_pattern({1, 2})};
    return song;
}

MtmSong past_the_counts() {
    MtmSong song;
    song.name = "past the counts";
    song.samples = {{.name = "one", .data = std::vector<uint8_t>(50, 0x80)}};
    song.tracks = {make_track({{0, {10, 63, 9, 0x20}}})};
    song.patterns = {make_pattern({1, 7, 65535}), make_pattern({2})};
    song.orders = {0, 1, 5};
    song.last_order = 200;
    song.channel_count = 40;
    return song;
}

// The first sample claims 256 MiB that the file lacks, so the second would begin past what S3M
// addresses: refused without -r; with -r both shrink and the rest of them reads as zeros.
MtmSong sample_data_past_256_mib() {
    MtmSong song;
    song.name = "past 256 MiB";
    song.samples = {{.name = "huge",
                     .data = std::vector<uint8_t>(64, 0x40),
                     .declared_length = uint32_t{256} << 20},
                    {.name = "after", .data = {1, 2, 3}, .declared_length = 0xFFFFFFF0}};
    return song;
}

MtmSong without_samples_or_tracks() {
    MtmSong song;
    song.name = "bare";
    song.channel_count = 0;
    return song;
}

// Every byte of a 300,000-byte sample in the file, between two short ones.
MtmSong whole_sample_over_256_kib() {
    MtmSong song;
    song.name = "over 256 KiB";
    std::vector<uint8_t> long_data(300000);
    for (size_t i = 0; i < long_data.size(); ++i) {
        long_data[i] = static_cast<uint8_t>(i * 13 + i / 4096);
    }
    song.samples = {{.name = "short", .data = std::vector<uint8_t>(100, 0x20)},
                    {.name = "long", .data = long_data, .loop_start = 1000, .loop_end = 290000},
                    {.name = "after", .data = std::vector<uint8_t>(50, 0x60)}};
    song.tracks = {make_track({{0, {30, 2, 0, 0}}, {16, {34, 1, 0, 0}}})};
    song.patterns = {make_pattern({1})};
    return song;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s DIR [LARGE_DIR]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::vector<std::pair<std::string, MtmSong>> songs = {
        {"demo.mtm", make_demo_song()},
        {"every_effect.mtm", every_effect_song()},
        {"long_sample.mtm", long_sample_with_offsets()},
        {"past_the_counts.mtm", past_the_counts()},
        {"bare.mtm", without_samples_or_tracks()},
        {"patterns_past_1_mib.mtm", patterns_past_one_mib_song()},
        {"sample_data_past_256_mib.mtm", sample_data_past_256_mib()},
    };
    for (const auto& [name, song] : songs) {
        if (!write_mtm_file((dir / name).string(), song)) {
            return 1;
        }
    }
    if (argc == 3) {
        const std::filesystem::path large = argv[2];
        std::filesystem::create_directories(large);
        if (!write_mtm_file((large / "whole_sample_over_256_kib.mtm").string(),
                            whole_sample_over_256_kib())) {
            return 1;
        }
    }
    return 0;
}
