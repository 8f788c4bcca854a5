// Micro-benchmarks of the two inner loops: packing a pattern and shrinking a sample.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_songs.h"
#include "converter_state.h"
#include "mtm/mtm_loader.h"
#include "s3m/downsample.h"
#include "s3m/pattern_packer.h"

namespace {

constexpr uint32_t MIB = 1024 * 1024;

// Loads a song's tables the way a conversion does, up to the first packing pass. The sample
// data itself is left out: the records declare declared_length (or their own length).
void load_song(MtmSong song, bool resample_large, ConverterState& state,
               uint32_t declared_length = 0) {
    for (SongSample& sample : song.samples) {
        sample.declared_length =
            declared_length != 0 ? declared_length : static_cast<uint32_t>(sample.data.size());
        sample.data.clear();
    }
    const std::vector<uint8_t> bytes = mtm_bytes(song);
    state.input.file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), state.input.file);
    std::fflush(state.input.file);  // a file is read by position, past the stream
    state.resample_large = resample_large;
    load_mtm_header(state);
    allocate_sample_tables(state);
    load_sample_records(state);
    for (uint32_t s = 0; s < state.sample_count; ++s) {
        state.s3m_samples[s] = build_s3m_sample(state.mtm_samples[s], resample_large);
    }
    load_tracks(state);
    load_pattern_table(state);
    std::fclose(state.input.file);
    state.input.file = nullptr;
}

void pack_all_patterns(benchmark::State& bench, const MtmSong& song, bool resample_large,
                       uint32_t declared_length = 0) {
    ConverterState state;
    load_song(song, resample_large, state, declared_length);
    const uint32_t pattern_count = state.patterns.pattern_count;
    uint32_t p = 0;
    // One buffer for all, as the writer packs them.
    const Block<uint8_t> packed = alloc_block<uint8_t>(PATTERN_PACK_BUFFER_SIZE);
    for (auto _ : bench) {
        benchmark::DoNotOptimize(pack_pattern_into(state, p, packed.get()));
        p = (p + 1) % pattern_count;
    }
    bench.SetItemsProcessed(bench.iterations() * int64_t{ROWS_PER_TRACK} * CHANNELS_PER_PATTERN);
    bench.SetLabel("items = cells");
}

void BM_pack_pattern_dense(benchmark::State& bench) {
    pack_all_patterns(bench, make_big_song(0), false, MIB);
}
void BM_pack_pattern_dense_rescaled(benchmark::State& bench) {
    pack_all_patterns(bench, make_big_song(0), true, MIB);
}
void BM_pack_pattern_typical(benchmark::State& bench) {
    pack_all_patterns(bench, make_typical_song(1), false);
}

// Eight typical songs' patterns in one song: 256 patterns, more cells than a processor's
// branch predictor can learn by heart from packing them over and over, as it does the 32
// above. A conversion packs each pattern once, so this is the nearer figure for a song.
MtmSong many_typical_patterns() {
    MtmSong song = make_typical_song(1);
    for (uint32_t seed = 2; seed <= 8; ++seed) {
        const MtmSong more = make_typical_song(seed);
        const auto offset = static_cast<uint16_t>(song.tracks.size());
        song.tracks.insert(song.tracks.end(), more.tracks.begin(), more.tracks.end());
        for (SongPattern pattern : more.patterns) {
            for (uint16_t& track : pattern) {
                track = track == 0 ? 0 : static_cast<uint16_t>(track + offset);
            }
            song.patterns.push_back(pattern);
        }
    }
    return song;
}
void BM_pack_pattern_typical_unlearnt(benchmark::State& bench) {
    pack_all_patterns(bench, many_typical_patterns(), false);
}

// shrink_sample over a whole sample of range(0) bytes; bytes/s counts the input bytes.
void BM_shrink_sample(benchmark::State& bench) {
    const auto length = static_cast<uint32_t>(bench.range(0));
    std::vector<uint8_t> buffer(length);
    for (uint32_t i = 0; i < length; ++i) {
        buffer[i] = static_cast<uint8_t>(i * 7);
    }
    for (auto _ : bench) {
        shrink_sample(buffer.data(), length);
        benchmark::DoNotOptimize(buffer.data());
    }
    bench.SetBytesProcessed(bench.iterations() * int64_t{length});
}

// The same picks as the writer makes them, over 256 KiB chunks as they arrive from the input.
void BM_shrink_chunks(benchmark::State& bench) {
    constexpr size_t CHUNK = 256 * 1024;
    const auto length = static_cast<uint32_t>(bench.range(0));
    std::vector<uint8_t> input(length, 0x80);
    std::vector<uint8_t> output(RESAMPLE_LIMIT);
    for (auto _ : bench) {
        SampleShrinker shrinker{length, 0};
        for (uint64_t begin = 0; begin < length && !shrink_complete(shrinker); begin += CHUNK) {
            const size_t size = std::min<uint64_t>(CHUNK, length - begin);
            shrink_chunk(shrinker, input.data() + begin, begin, size, output.data());
        }
        benchmark::DoNotOptimize(output.data());
    }
    bench.SetBytesProcessed(bench.iterations() * int64_t{length});
}

}  // namespace

BENCHMARK(BM_pack_pattern_dense);
BENCHMARK(BM_pack_pattern_dense_rescaled);
BENCHMARK(BM_pack_pattern_typical);
BENCHMARK(BM_pack_pattern_typical_unlearnt);
BENCHMARK(BM_shrink_sample)->Arg(64001)->Arg(MIB)->Arg(16 * MIB);
BENCHMARK(BM_shrink_chunks)->Arg(MIB)->Arg(16 * MIB);

BENCHMARK_MAIN();
