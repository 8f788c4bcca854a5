#!/usr/bin/env bash
# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer: any
# out-of-bounds access, leak or undefined operation aborts the test that hit it. The CLI tests
# run the instrumented binary, so the driver is covered too.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
build=build/sanitizers
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DRETRAK_WERROR=ON -DRETRAK_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$(jobs)"
# A sanitizer report must not pass for the converter's own status 1.
export ASAN_OPTIONS="exitcode=86:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="exitcode=86:print_stacktrace=1"
ctest --test-dir "$build" --output-on-failure -j "$(jobs)"
report_corpus
