#!/usr/bin/env bash
# Formatting and static analysis over the project's own sources.
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"
cppcheck -q --enable=warning,performance,portability --error-exitcode=1 --inline-suppr \
    --std=c++20 -I src -I include -I batch src batch
echo "lint: clean"
