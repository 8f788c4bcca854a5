#!/usr/bin/env bash
# make check: the core of make test with the tools this machine has, installing nothing, in
# under a minute on a few cores: lint and the unit suite (debug build in build/test, shared
# with make test). A part whose tools are missing is skipped and named; so are the steps only
# make test runs. Details in build/test-logs/check-*.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

logs=build/test-logs
mkdir -p "$logs"
failed=()
skipped=()

if ! command -v cmake >/dev/null || ! command -v c++ >/dev/null; then
    echo "make check needs cmake and a C++ compiler (apt-get install cmake g++ make)" >&2
    exit 1
fi

if command -v clang-format >/dev/null && command -v cppcheck >/dev/null; then
    printf '%-24s ' lint
    if bash scripts/steps/10-lint.sh >"$logs/check-lint.log" 2>&1; then
        echo passed
    else
        echo "FAILED; the end of $logs/check-lint.log:"
        tail -n 25 "$logs/check-lint.log" | sed 's/^/    /'
        failed+=(lint)
    fi
else
    skipped+=("lint (needs clang-format and cppcheck)")
fi

build=build/test
log=$logs/check-unit.log
printf '%-24s ' "unit suite"
started=$SECONDS
if ! cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DRETRAK_WERROR=ON >"$log" 2>&1 ||
    ! cmake --build "$build" -j "$(jobs)" >>"$log" 2>&1; then
    echo "FAILED to build; the end of $log:"
    tail -n 25 "$log" | sed 's/^/    /'
    failed+=("unit suite")
elif grep -q "GoogleTest not found" "$log"; then
    echo "skipped: GoogleTest is not installed (libgtest-dev libgmock-dev); the programs built"
    skipped+=("unit suite (needs libgtest-dev and libgmock-dev)")
else
    if ctest --test-dir "$build" --output-on-failure -j "$(jobs)" >>"$log" 2>&1; then
        echo "passed ($((SECONDS - started)) s): $(grep -m 1 'tests passed' "$log")"
    else
        echo "FAILED; the failures, from $log:"
        sed -n '/tests failed out of/,$p' "$log" | sed 's/^/    /'
        failed+=("unit suite")
    fi
    if grep -q "libxmp or libopenmpt not found" "$log"; then
        skipped+=("the player tests (need pkg-config, libxmp-dev and libopenmpt-dev)")
    fi
    if ! ls "${RETRAK_CORPUS_DIR:-../shared/corpus/mtm}"/*.mtm >/dev/null 2>&1; then
        skipped+=("the song collection's cases (no ../shared/corpus/mtm beside the project)")
    fi
fi

others=$(find scripts/steps -name '*.sh' ! -name 10-lint.sh ! -name 90-unit.sh -printf '%f\n' |
    sort | sed 's/\.sh$//' | xargs)
skipped+=("steps only make test runs: $others")
for part in "${skipped[@]}"; do
    echo "skipped: $part"
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "make check FAILED: ${failed[*]}"
    exit 1
fi
echo "make check passed (make test runs everything)."
