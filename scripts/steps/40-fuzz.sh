#!/usr/bin/env bash
# Fuzzes for a bounded time (FUZZ_SECONDS, default 60) with libFuzzer, ASan and UBSan, three
# targets side by side: the MTM converter itself, the entry points (detection, file, memory
# and head conversions checked against each other), and the page's path (a head with the
# samples -r shrinks held beside it, checked against the whole conversion). Any crash, leak,
# hang or failed check fails the step. The corpora grow in build/fuzz/corpus,
# build/fuzz/corpus-entries and build/fuzz/corpus-head across runs; findings land in
# build/fuzz/artifacts.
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
cmake --build "$build" -j "$(jobs)" --target retrak_mtm_fuzzer retrak_entry_fuzzer \
    retrak_head_fuzzer retrak_fuzz_seeds >/dev/null

rm -rf "$build/seeds" "$build/seeds-large" "$build/artifacts"
mkdir -p "$build/corpus" "$build/corpus-entries" "$build/corpus-head" "$build/artifacts"
"$build/fuzz/retrak_fuzz_seeds" "$build/seeds" "$build/seeds-large"

# -close_fd_mask=1 silences the converter's console; reports go to the error stream.
fuzz() {
    local target=$1 corpus=$2
    shift 2
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
        "$corpus" "$@" >"$build/$target.log" 2>&1
}
statuses=()
fuzz retrak_mtm_fuzzer "$build/corpus" "$build/seeds" &
jobs_started=($!)
# The long seed only here: its length would set the other targets' largest input.
fuzz retrak_entry_fuzzer "$build/corpus-entries" "$build/seeds" "$build/seeds-large" -max_len=400000 &
jobs_started+=($!)
fuzz retrak_head_fuzzer "$build/corpus-head" "$build/seeds" &
jobs_started+=($!)
for job in "${jobs_started[@]}"; do
    status=0
    wait "$job" || status=$?
    statuses+=("$status")
done

failed=0
targets=(retrak_mtm_fuzzer retrak_entry_fuzzer retrak_head_fuzzer)
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    status=${statuses[$i]}
    log="$build/$target.log"
    echo "$target:"
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log" || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
    if [ "$status" -ne 0 ] || ls "$build/artifacts/$target-"* >/dev/null 2>&1; then
        tail -n 60 "$log"
        echo "fuzz: FINDING in $target (status $status); reproduce with: $build/fuzz/$target FILE"
        ls "$build/artifacts"
        failed=1
    fi
done
if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "fuzz: ${seconds} s for each of three targets, no findings"
