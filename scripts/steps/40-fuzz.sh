#!/usr/bin/env bash
# Fuzzes for a bounded time (FUZZ_SECONDS, default 60) with libFuzzer, ASan and UBSan, two
# targets side by side: the MTM converter itself, and the entry points (detection, file, memory
# and head conversions checked against each other). Any crash, leak, hang or failed check fails
# the step. The corpora grow in build/fuzz/corpus and build/fuzz/corpus-entries across runs;
# findings land in build/fuzz/artifacts.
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
    retrak_fuzz_seeds >/dev/null

rm -rf "$build/seeds" "$build/seeds-large" "$build/artifacts"
mkdir -p "$build/corpus" "$build/corpus-entries" "$build/artifacts"
"$build/fuzz/retrak_fuzz_seeds" "$build/seeds" "$build/seeds-large"

# -close_fd_mask=1 silences the converter's console; reports go to the error stream.
fuzz() {
    local target=$1 corpus=$2
    shift 2
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
        "$corpus" "$@" >"$build/$target.log" 2>&1
}
mtm_status=0
entry_status=0
fuzz retrak_mtm_fuzzer "$build/corpus" "$build/seeds" &
mtm_job=$!
# The long seed only here: its length would set the other target's largest input.
fuzz retrak_entry_fuzzer "$build/corpus-entries" "$build/seeds" "$build/seeds-large" -max_len=400000 &
entry_job=$!
wait "$mtm_job" || mtm_status=$?
wait "$entry_job" || entry_status=$?

failed=0
for target in retrak_mtm_fuzzer retrak_entry_fuzzer; do
    log="$build/$target.log"
    status=$mtm_status
    [ "$target" = retrak_entry_fuzzer ] && status=$entry_status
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
echo "fuzz: ${seconds} s for each of two targets, no findings"
