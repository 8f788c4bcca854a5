#!/usr/bin/env bash
# Fuzzes the MTM converter for a bounded time (FUZZ_SECONDS, default 60) with libFuzzer, ASan
# and UBSan; any crash, leak, hang or failed output check fails the step. The corpus grows in
# build/fuzz/corpus across runs; findings land in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
seconds="${FUZZ_SECONDS:-60}"
build=build/fuzz

compiler=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$compiler" ]; then
    echo "fuzz: clang++ not found (Debian packages clang-14 libclang-rt-14-dev)" >&2
    exit 1
fi
CXX="$compiler" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRETRAK_FUZZ=ON \
    -DRETRAK_BUILD_TESTS=OFF -DRETRAK_BUILD_BENCH=OFF -DRETRAK_WERROR=ON >/dev/null
cmake --build "$build" -j "$(jobs)" --target retrak_mtm_fuzzer retrak_fuzz_seeds >/dev/null

rm -rf "$build/seeds" "$build/artifacts"
mkdir -p "$build/corpus" "$build/artifacts"
"$build/fuzz/retrak_fuzz_seeds" "$build/seeds"

log="$build/fuzz.log"
# -close_fd_mask=1 silences the converter's console; reports go to the error stream.
status=0
"$build/fuzz/retrak_mtm_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
    "$build/corpus" "$build/seeds" >"$log" 2>&1 || status=$?

grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log" || true
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$build/artifacts")" ]; then
    tail -n 60 "$log"
    echo "fuzz: FINDING (status $status); reproduce with: $build/fuzz/retrak_mtm_fuzzer FILE"
    ls "$build/artifacts"
    exit 1
fi
echo "fuzz: ${seconds} s, no findings"
