#!/usr/bin/env bash
# This tree's release build against another release build of retrak kept aside (an earlier
# main, say), run by hand after a change that must not change a byte: retrak's whole case list
# (scripts/compare.sh: the song set, the shared collection, the driver's refusals) and the
# benchmark's songs, each with and without -r, must leave the same files and print the same
# console text.
#   bash scripts/compare_builds.sh OTHER_RETRAK [BUILD]    (BUILD: default build/compare)
set -euo pipefail
[ $# -ge 1 ] && [ -x "$1" ] || {
    echo "usage: $0 OTHER_RETRAK [BUILD]" >&2
    exit 2
}
other=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cd "$(dirname "$0")/.."
source scripts/compare.sh

build=${2:-build/compare}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRETRAK_BUILD_TESTS=OFF \
    -DRETRAK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target retrak retrak_make_songs retrak_bench_songs >/dev/null
build=$(cd "$build" && pwd)

compare_begin builds "$build/runs"
songs=$compare_root/songs
bench_songs=$compare_root/bench_songs
rm -rf "$songs" "$bench_songs"
mkdir -p "$songs"
"$build/retrak_make_songs" "$songs"
"$build/bench/retrak_bench_songs" "$bench_songs" 0
reference=("$other")
target=("$build/retrak")
compare_retrak "$songs"
for song in "$bench_songs"/*.mtm; do
    compare_song bench "$song"
done
compare_finish
# The runs hold every song twice over; only a failure's are worth keeping.
rm -rf "$runs" "$inputs"
