#!/usr/bin/env bash
# The whole test suite: dependencies, lint, every test step. One line per step here; each
# step's whole output is in build/test-logs/STEP.log. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
INSTALL_LOG=$(pwd)/$logs/install.log install_test_dependencies
echo "Each step's output: $logs/STEP.log"

failed=()
run_step() {
    local step=$1 name started log status=0 skipped seconds last
    name=$(basename "$step" .sh)
    log=$logs/$name.log
    started=$SECONDS
    printf '%-24s ' "$name"
    bash "$step" >"$log" 2>&1 </dev/null || status=$?
    seconds=$((SECONDS - started))
    # A step that skips whole ends with its reason; one that skips a part says so on the way.
    last=$(grep . "$log" | tail -n 1 || true)
    # A test runner's tally ("# skipped 0") is no skip.
    skipped=$(grep -E 'SKIPPED|skipped' "$log" | grep -vE '^# skipped [0-9]+$' | head -n 1 || true)
    if [ "$status" -ne 0 ]; then
        failed+=("$name")
        echo "FAILED (${seconds} s); the end of $log:"
        tail -n 25 "$log" | sed 's/^/    /'
    elif [[ $last == *SKIPPED* ]]; then
        echo "skipped: ${last#*SKIPPED: }"
    elif [ -n "$skipped" ]; then
        echo "passed (${seconds} s), with a part skipped: $skipped"
    else
        echo "passed (${seconds} s)"
    fi
}
for step in scripts/steps/*.sh; do
    run_step "$step"
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED steps: ${failed[*]} (their logs are in $logs)"
    exit 1
fi
echo "All test steps passed."
