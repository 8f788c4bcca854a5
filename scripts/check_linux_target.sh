#!/usr/bin/env bash
# check_linux_target.sh NAME: a Linux cross build (NAME as in scripts/targets.sh), run natively
# or under qemu, against the native build on retrak's whole case list (scripts/compare.sh). One
# step in scripts/steps/ calls it for each target.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/targets.sh
source scripts/compare.sh

name=$1
step=${name#linux-}
have_compiler "$name" "$step" || exit 0
runner=()
if [ -n "${target_emulator[$name]}" ]; then
    if ! command -v "${target_emulator[$name]}" >/dev/null; then
        echo "$step: SKIPPED: needs ${target_emulator[$name]} (as root, make test installs it;" \
            "or: apt-get install qemu-user)"
        exit 0
    fi
    runner=("$(command -v "${target_emulator[$name]}")")
fi

build_target native
build_target "$name"
native=$(pwd)/$(target_dir native)
cross=$(pwd)/$(target_dir "$name")

compare_begin "$step" "build/cross-check/$step"
songs=$compare_root/songs
rm -rf "$songs"
mkdir -p "$songs"
"$native/retrak_make_songs" "$songs"
reference=("$native/retrak")
target=("${runner[@]}" "$cross/retrak")
compare_retrak "$songs"
compare_finish
