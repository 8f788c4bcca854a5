#!/usr/bin/env bash
# retrak-batch built with ThreadSanitizer and run on eight threads over the song set, copies of
# the demo and the shared collection, with and without -r: any data race between conversions
# (state the core keeps between calls, the interrupt list, the progress counters) fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
build=build/threads
flags="-fsanitize=thread -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DRETRAK_WERROR=ON -DRETRAK_BUILD_TESTS=OFF \
    -DRETRAK_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$(jobs)" --target retrak-batch retrak_make_songs retrak_make_demo >/dev/null

tree=$build/tree
rm -rf "$tree"
mkdir -p "$tree/set"
"$build/retrak_make_songs" "$tree/set"
for i in $(seq 1 60); do
    mkdir -p "$tree/copies/$((i % 6))"
    "$build/retrak_make_demo" "$tree/copies/$((i % 6))/demo $i.mtm" >/dev/null
done
corpus=${RETRAK_CORPUS_DIR:-../shared/corpus/mtm}
if ls "$corpus"/*.mtm >/dev/null 2>&1; then
    mkdir -p "$tree/collection"
    cp "$corpus"/*.mtm "$tree/collection/"
fi

export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
failures=0
for switches in "" "-r"; do
    status=0
    # shellcheck disable=SC2086
    "$build/retrak-batch" -j 8 -f -q $switches --report "$build/report.jsonl" "$tree" \
        2>"$build/errors.txt" || status=$?
    # Status 1 is a song the converter refuses; a race ends with 66.
    if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
        echo "threads: retrak-batch ${switches:-without -r} ended with status $status"
        cat "$build/errors.txt"
        failures=$((failures + 1))
    fi
done
report_corpus
if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "threads: no data race in $(wc -l <"$build/report.jsonl") songs on eight threads"
