#!/usr/bin/env bash
# The Windows build, run under wine, against the Linux build: every case must leave the same
# files byte for byte, print the same console text (line ends and the free-memory figure
# aside) and end with the same status; then what only Windows does. The 64-bit build by
# default; 72-windows-x86.sh runs this step for the 32-bit one.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/targets.sh
source scripts/compare.sh
source scripts/wine.sh

arch=${1:-x64}
name=windows-$arch
step=windows-$arch
have_compiler "$name" "$step" || exit 0
have_wine "$arch" "$step" || exit 0

build_target native
build_target "$name"
native=$(pwd)/$(target_dir native)
windows_exe=$(pwd)/$(target_dir "$name")/retrak.exe

compare_begin "$step" "build/windows-check/$arch"
start_wine "$compare_root"

songs=$compare_root/songs
rm -rf "$songs"
mkdir -p "$songs"
"$native/retrak_make_songs" "$songs"
reference=("$native/retrak")
target=("${wine_env[@]}" "$wine" "$windows_exe")
compare_retrak "$songs"

# What only Windows does: backslashes and drive prefixes in names, and letter case that does
# not tell files apart.
demo=$songs/DEMO.MTM
native_demo_output=$runs/reference/song-DEMO.MTM-plain/DEMO.s3m

new_case backslashes
mkdir "$inputs/backslashes/old.dir"
cp "$demo" "$inputs/backslashes/old.dir/SONG.V2.MTM"
target_only backslashes 'old.dir\SONG.V2.MTM'
expect_status backslashes 0
expect_console_line backslashes "Reading from 'old.dir\\SONG.V2.MTM', writing to 'old.dir\\SONG.s3m'"
cmp -s "$runs/target/backslashes/old.dir/SONG.s3m" "$native_demo_output" ||
    compare_fail "backslashes: old.dir/SONG.s3m is not the Linux build's conversion"

new_case drive-prefix
cp "$demo" "$inputs/drive-prefix/SONG.MTM"
# The run's current directory is on drive Z:, wine's view of the Unix root.
target_only drive-prefix 'Z:SONG.MTM'
expect_status drive-prefix 0
expect_console_line drive-prefix "Reading from 'Z:SONG.MTM', writing to 'Z:SONG.s3m'"
cmp -s "$runs/target/drive-prefix/SONG.s3m" "$native_demo_output" ||
    compare_fail "drive-prefix: SONG.s3m is not the Linux build's conversion"

# Names outside any one code page: the programs' code page is UTF-8, so they are opened,
# written and printed as on Linux.
for song in '日本語.mtm' 'Björk – ‘Hyper’.MTM'; do
    id="unicode-${song%%.*}"
    new_case "$id"
    cp "$demo" "$inputs/$id/$song"
    same_as_reference "$id" "$song"
    expect_status "$id" 0
done

new_case case-blind-overwrite
cp "$demo" "$inputs/case-blind-overwrite/SONG.S3M"
target_only case-blind-overwrite SONG.S3M
expect_status case-blind-overwrite 1
expect_console_line case-blind-overwrite \
    "Not converting SONG.S3M: the output SONG.s3m would overwrite the input."
cmp -s "$runs/target/case-blind-overwrite/SONG.S3M" "$demo" ||
    compare_fail "case-blind-overwrite: the input was changed"

# On a console the screen is blanked and the cursor homed before the banner. Wine shows a
# console on a terminal, so a pseudo-terminal from script(1) records it: the clear leaves the
# cursor-home sequence, which nothing else prints. Elsewhere no control text appears at all,
# as the comparisons above show.
if command -v script >/dev/null; then
    compare_cases=$((compare_cases + 1))
    transcript=$runs/target/console.typescript
    status=0
    (cd "$runs/target" && "${wine_env[@]}" timeout 60 script -qec \
        "$(printf '%q %q' "$wine" "$windows_exe")" "$transcript" </dev/null >/dev/null) ||
        status=$?
    [ "$status" -eq 1 ] || compare_fail "console: exit status $status, not 1"
    grep -q $'\e\\[H' "$transcript" || compare_fail "console: the screen was not cleared"
else
    echo "$step: no script(1) for a pseudo-terminal: the console clear is not checked"
fi

compare_finish
