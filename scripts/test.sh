#!/usr/bin/env bash
# The whole test suite: dependencies, lint, every test step. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

install_test_dependencies

failed=()
run_step() {
    local step="$1"
    local started=$SECONDS
    echo "=== ${step#scripts/steps/}"
    if ! bash "$step"; then
        failed+=("$step")
    fi
    echo "=== ${step#scripts/steps/}: $((SECONDS - started)) s"
}
for step in scripts/steps/*.sh; do
    run_step "$step"
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED steps: ${failed[*]}"
    exit 1
fi
echo "All test steps passed."
