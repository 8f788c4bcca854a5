#!/usr/bin/env bash
# The Windows build, run under wine, against the Linux build: every case must leave the same
# files byte for byte, print the same console text (line ends and the free-memory figure
# aside) and end with the same status.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

mingw=$(command -v x86_64-w64-mingw32-g++-posix || true)
wine=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
        wine=$candidate
        break
    fi
done
if [ -z "$mingw" ] || [ -z "$wine" ]; then
    echo "windows: SKIPPED: needs g++-mingw-w64-x86-64-posix and wine64" \
        "(as root, make test installs them; or: apt-get install g++-mingw-w64-x86-64-posix wine64)"
    exit 0
fi

root=$(pwd)/build/windows-check
linux_build=$root/linux
windows_build=$root/windows
inputs=$root/inputs
runs=$root/runs
rm -rf "$inputs" "$runs"
mkdir -p "$inputs" "$runs/linux" "$runs/windows"

cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DRETRAK_WERROR=ON \
    -DRETRAK_BUILD_TESTS=OFF -DRETRAK_BUILD_BENCH=OFF >/dev/null
cmake --build "$linux_build" -j "$(jobs)" >/dev/null
cmake --no-warn-unused-cli -S . -B "$windows_build" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DRETRAK_WERROR=ON -DRETRAK_BUILD_TESTS=OFF -DRETRAK_BUILD_BENCH=OFF >/dev/null
cmake --build "$windows_build" -j "$(jobs)" --target retrak >/dev/null
linux_exe=$linux_build/retrak
windows_exe=$windows_build/retrak.exe

# Wine keeps everything it makes inside the build directory: its prefix and, since it may
# write caches and menu entries under the home directory, a home of its own.
export WINEDEBUG=-all
export WINEPREFIX=$root/wine-prefix
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine_home=$root/wine-home
mkdir -p "$wine_home"
wine_env=(env HOME="$wine_home" XDG_CACHE_HOME="$wine_home/.cache"
    XDG_DATA_HOME="$wine_home/.local/share" XDG_CONFIG_HOME="$wine_home/.config"
    DISPLAY= WAYLAND_DISPLAY=)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
stop_wineserver() { "${wine_env[@]}" "$wineserver" -k 2>/dev/null || true; }
trap stop_wineserver EXIT
started=$(date +%s)
# One server for every run, so each start costs milliseconds, not seconds. It refuses to start
# when one already serves this prefix, which is just as good.
"${wine_env[@]}" "$wineserver" -p 2>/dev/null || true
"${wine_env[@]}" "$wine" wineboot --init >"$root/wineboot.log" 2>&1
echo "windows: wine ready after $(($(date +%s) - started)) s"

# Stages an input directory for one case: new_case ID, then copy files into $inputs/ID.
new_case() { mkdir -p "$inputs/$1"; }

# run_build BUILD ID ARGS...: the build's binary in a fresh copy of the case's inputs.
run_build() {
    local build=$1 id=$2
    shift 2
    local dir=$runs/$build/$id status=0
    mkdir -p "$dir"
    cp -R "$inputs/$id/." "$dir/"
    if [ "$build" = linux ]; then
        (cd "$dir" && "$linux_exe" "$@") >"$dir.console" 2>"$dir.errors" || status=$?
    else
        (cd "$dir" && "${wine_env[@]}" "$wine" "$windows_exe" "$@") >"$dir.console" \
            2>"$dir.errors" || status=$?
    fi
    echo "$status" >"$dir.status"
}

# The console as compared: Windows line ends folded, the banner's memory figure masked.
console_of() { tr -d '\r' <"$1" | sed -E '1s/  [0-9]+K free\.$/  ?K free./'; }

failures=0
cases=0
fail() {
    echo "windows: FAIL $1"
    failures=$((failures + 1))
}

# same_as_linux ID ARGS...: both builds on the same inputs, everything compared.
same_as_linux() {
    local id=$1
    shift
    cases=$((cases + 1))
    run_build linux "$id" "$@"
    run_build windows "$id" "$@"
    local l=$runs/linux/$id w=$runs/windows/$id
    if ! diff -r "$l" "$w" >"$w.files-diff"; then
        fail "$id: the files differ"
        cat "$w.files-diff"
    fi
    if ! diff <(console_of "$l.console") <(console_of "$w.console") >"$w.console-diff"; then
        fail "$id: the console texts differ"
        cat "$w.console-diff" "$w.errors"
    fi
    if [ "$(cat "$l.status")" != "$(cat "$w.status")" ]; then
        fail "$id: exit status $(cat "$l.status") on Linux, $(cat "$w.status") on Windows"
    fi
}

# Generated songs and the demo, each with and without shrinking.
songs=$root/songs
rm -rf "$songs"
mkdir -p "$songs"
"$linux_build/retrak_make_songs" "$songs"
# One song converted both ways, each in a case of its own: compare_song KIND PATH
compare_song() {
    local kind="$1" song="$2" name id switch
    name=$(basename "$song")
    for switch in plain -r; do
        id="$kind-$name-$switch"
        new_case "$id"
        cp "$song" "$inputs/$id/"
        if [ "$switch" = -r ]; then
            same_as_linux "$id" "$name" -r
        else
            same_as_linux "$id" "$name"
        fi
    done
}
for song in "$songs"/*; do
    compare_song song "$song"
done

# Every real song of the shared collection, when there is one.
corpus=${RETRAK_CORPUS_DIR:-../shared/corpus/mtm}
corpus_count=0
if [ -d "$corpus" ]; then
    for song in "$corpus"/*.mtm; do
        [ -f "$song" ] || continue
        corpus_count=$((corpus_count + 1))
        compare_song corpus "$song"
    done
fi
if [ "$corpus_count" -eq 0 ]; then
    echo "windows: no song collection at $corpus: corpus songs skipped"
fi

# The driver's ways of refusing and reporting, and names with a directory part.
demo=$songs/DEMO.MTM
long_name=$(printf 'n%.0s' {1..130}).mtm

new_case no-arguments
same_as_linux no-arguments
new_case missing-input
same_as_linux missing-input absent.mtm
new_case unknown-format
echo "just some notes" >"$inputs/unknown-format/NOTES.TXT"
same_as_linux unknown-format NOTES.TXT
new_case name-too-long
cp "$demo" "$inputs/name-too-long/$long_name"
same_as_linux name-too-long "$long_name"
new_case output-is-input
cp "$demo" "$inputs/output-is-input/song.s3m"
same_as_linux output-is-input song.s3m
new_case output-not-creatable
cp "$demo" "$inputs/output-not-creatable/OUT.MTM"
mkdir "$inputs/output-not-creatable/OUT.s3m"
same_as_linux output-not-creatable OUT.MTM
new_case input-is-directory
mkdir "$inputs/input-is-directory/folder.mtm"
same_as_linux input-is-directory folder.mtm
# A device name: Windows opens it, but it is no file to convert; Linux has no such file.
new_case device-input
same_as_linux device-input NUL
new_case switches
cp "$demo" "$inputs/switches/"
same_as_linux switches DEMO.MTM -x /R -rfast - / "" "two words" "*.MTM"
new_case switch-first
cp "$demo" "$inputs/switch-first/"
same_as_linux switch-first -r DEMO.MTM
new_case directory-part
mkdir "$inputs/directory-part/old.dir"
cp "$demo" "$inputs/directory-part/old.dir/SONG.V2.MTM"
same_as_linux directory-part old.dir/SONG.V2.MTM

# What only Windows does: backslashes and drive prefixes in names, and letter case that does
# not tell files apart.
windows_only() {
    local id=$1
    shift
    cases=$((cases + 1))
    run_build windows "$id" "$@"
}
expect_console_line() {
    local id=$1 line=$2
    if ! console_of "$runs/windows/$id.console" | grep -qxF -- "$line"; then
        fail "$id: no line \"$line\" in:"
        console_of "$runs/windows/$id.console"
    fi
}
expect_status() {
    local id=$1 status=$2
    if [ "$(cat "$runs/windows/$id.status")" != "$status" ]; then
        fail "$id: exit status $(cat "$runs/windows/$id.status"), not $status"
    fi
}
linux_demo_output=$runs/linux/song-DEMO.MTM-plain/DEMO.s3m

new_case backslashes
mkdir "$inputs/backslashes/old.dir"
cp "$demo" "$inputs/backslashes/old.dir/SONG.V2.MTM"
windows_only backslashes 'old.dir\SONG.V2.MTM'
expect_status backslashes 0
expect_console_line backslashes "Reading from 'old.dir\\SONG.V2.MTM', writing to 'old.dir\\SONG.s3m'"
cmp -s "$runs/windows/backslashes/old.dir/SONG.s3m" "$linux_demo_output" ||
    fail "backslashes: old.dir/SONG.s3m is not the Linux build's conversion"

new_case drive-prefix
cp "$demo" "$inputs/drive-prefix/SONG.MTM"
# The run's current directory is on drive Z:, wine's view of the Unix root.
windows_only drive-prefix 'Z:SONG.MTM'
expect_status drive-prefix 0
expect_console_line drive-prefix "Reading from 'Z:SONG.MTM', writing to 'Z:SONG.s3m'"
cmp -s "$runs/windows/drive-prefix/SONG.s3m" "$linux_demo_output" ||
    fail "drive-prefix: SONG.s3m is not the Linux build's conversion"

new_case case-blind-overwrite
cp "$demo" "$inputs/case-blind-overwrite/SONG.S3M"
windows_only case-blind-overwrite SONG.S3M
expect_status case-blind-overwrite 1
expect_console_line case-blind-overwrite \
    "Not converting SONG.S3M: the output SONG.s3m would overwrite the input."
cmp -s "$runs/windows/case-blind-overwrite/SONG.S3M" "$demo" ||
    fail "case-blind-overwrite: the input was changed"

# On a console the screen is blanked and the cursor homed before the banner. Wine shows a
# console on a terminal, so a pseudo-terminal from script(1) records it: the clear leaves the
# cursor-home sequence, which nothing else prints. Elsewhere no control text appears at all,
# as the comparisons above show.
if command -v script >/dev/null; then
    cases=$((cases + 1))
    transcript=$runs/windows/console.typescript
    status=0
    (cd "$runs/windows" && "${wine_env[@]}" timeout 60 script -qec \
        "$(printf '%q %q' "$wine" "$windows_exe")" "$transcript" </dev/null >/dev/null) ||
        status=$?
    [ "$status" -eq 1 ] || fail "console: exit status $status, not 1"
    grep -q $'\e\\[H' "$transcript" || fail "console: the screen was not cleared"
else
    echo "windows: no script(1) for a pseudo-terminal: the console clear is not checked"
fi

# The banner's figure is the memory available, not a placeholder.
shown=$(tr -d '\r' <"$runs/windows/no-arguments.console" | sed -nE '1s/.*  ([0-9]+)K free\.$/\1/p')
available=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
if [ -z "$shown" ] || [ "$shown" -le $((available / 2)) ] || [ "$shown" -ge $((available * 2)) ]; then
    fail "banner: ${shown:-no}K free shown, $available kB available"
fi

echo "windows: $cases cases run, $corpus_count corpus songs, $(($(date +%s) - started)) s under wine"
if [ "$failures" -ne 0 ]; then
    echo "windows: $failures failures"
    exit 1
fi
echo "windows: the Windows build matches the Linux build"
