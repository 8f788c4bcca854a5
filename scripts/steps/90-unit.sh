#!/usr/bin/env bash
# The main suite: a debug build with warnings as errors, every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
build=build/test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DRETRAK_WERROR=ON >/dev/null
cmake --build "$build" -j "$(jobs)"
ctest --test-dir "$build" --output-on-failure -j "$(jobs)"
report_corpus
