#!/usr/bin/env bash
# retrak-batch.exe under wine against retrak-batch on Linux: the same tree of songs must give
# the same files byte for byte and the same exit status and summary; and what only a Windows
# file system does (names that differ in letter case are one file) is held back as a conflict.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/targets.sh
source scripts/wine.sh

have_compiler windows-x64 windows-batch || exit 0
have_wine x64 windows-batch || exit 0

root=$(pwd)/build/windows-batch-check
runs=$root/runs
rm -rf "$runs"
mkdir -p "$runs"

# The builds the Windows step checks retrak.exe with, so that both steps build them once.
build_target native
build_target windows-x64
linux_build=$(pwd)/$(target_dir native)
linux_exe=$linux_build/retrak-batch
windows_exe=$(pwd)/$(target_dir windows-x64)/retrak-batch.exe

start_wine "$root"
started=$(date +%s)

failures=0
cases=0
fail() {
    echo "windows-batch: FAIL $1"
    failures=$((failures + 1))
}

# The tree every case starts from: the generated songs and the demo in nested folders with
# spaces and non-ASCII letters in their names, a file named like a song that is none, and the
# shared collection when there is one.
tree=$root/tree
rm -rf "$tree"
mkdir -p "$tree/in/set" "$tree/in/nested/deeper folder" "$tree/in/Ünïcödé"
"$linux_build/retrak_make_songs" "$tree/in/set"
"$linux_build/retrak_make_demo" "$tree/in/nested/deeper folder/Demo Song.MTM" >/dev/null
"$linux_build/retrak_make_demo" "$tree/in/Ünïcödé/Tëst.mtm" >/dev/null
echo "just some notes" >"$tree/in/nested/notes.mtm"
corpus=${RETRAK_CORPUS_DIR:-../shared/corpus/mtm}
corpus_count=0
if [ -d "$corpus" ]; then
    mkdir -p "$tree/in/collection"
    for song in "$corpus"/*.mtm; do
        [ -f "$song" ] || continue
        cp "$song" "$tree/in/collection/"
        corpus_count=$((corpus_count + 1))
    done
fi
[ "$corpus_count" -ne 0 ] || echo "windows-batch: no song collection at $corpus: its songs skipped"

# run_build BUILD ID ARGS...: the build's retrak-batch in a fresh copy of the tree.
run_build() {
    local build=$1 id=$2
    shift 2
    local dir=$runs/$build/$id status=0
    mkdir -p "$dir"
    cp -R "$tree/." "$dir/"
    if [ "$build" = linux ]; then
        (cd "$dir" && "$linux_exe" "$@") >"$dir.out" 2>"$dir.errors" || status=$?
    else
        (cd "$dir" && "${wine_env[@]}" "$wine" "$windows_exe" "$@") >"$dir.out" \
            2>"$dir.errors" || status=$?
    fi
    echo "$status" >"$dir.status"
}

# The summary as compared: its time left out.
summary_of() { tr -d '\r' <"$1" | tail -n 1 | sed -E 's/ in [0-9.]+ s//'; }

# same_as_linux ID ARGS...: both builds on the tree, files, status and summary compared.
same_as_linux() {
    local id=$1
    shift
    cases=$((cases + 1))
    run_build linux "$id" "$@"
    run_build windows "$id" "$@"
    local l=$runs/linux/$id w=$runs/windows/$id
    if ! diff -r -x report.csv "$l" "$w" >"$w.files-diff"; then
        fail "$id: the files differ"
        head -n 20 "$w.files-diff"
    fi
    if [ "$(cat "$l.status")" != "$(cat "$w.status")" ]; then
        fail "$id: exit status $(cat "$l.status") on Linux, $(cat "$w.status") on Windows"
        cat "$w.errors"
    fi
    if [ "$(summary_of "$l.errors")" != "$(summary_of "$w.errors")" ]; then
        fail "$id: summary '$(summary_of "$l.errors")' on Linux," \
            "'$(summary_of "$w.errors")' on Windows"
    fi
}

same_as_linux beside in
same_as_linux shrunk -r in
same_as_linux mirrored -o "out/new folder" -r in
same_as_linux one-thread -j 1 in
same_as_linux report --report report.csv in/set
# The report names files with the platform's separators; everything else in it is the same.
if ! diff <(tr -d '\r' <"$runs/linux/report/report.csv") \
    <(tr -d '\r' <"$runs/windows/report/report.csv" | tr '\\' '/') >/dev/null; then
    fail "report: the CSV reports differ"
fi

# What only Windows does: SONG.MTM and song.mtm give one output, and so do tune.mtm and
# TUNE.S3M, which is named as an input too. All four are held back; the rest are converted.
windows_only() {
    local id=$1
    shift
    cases=$((cases + 1))
    run_build windows "$id" "$@"
}
rm -rf "$tree"
mkdir -p "$tree/m"
for name in SONG.MTM song.mtm fine.mtm tune.mtm; do
    "$linux_build/retrak_make_demo" "$tree/m/$name" >/dev/null
done
cp "$tree/m/fine.mtm" "$tree/m/TUNE.S3M"
windows_only case-blind m 'm\TUNE.S3M'
w=$runs/windows/case-blind
[ "$(cat "$w.status")" = 1 ] || fail "case-blind: exit status $(cat "$w.status"), not 1"
summary=$(summary_of "$w.errors")
[ "$summary" = "Converted 1 song (16 KB); 4 conflicts" ] || fail "case-blind: summary '$summary'"
[ -f "$w/m/fine.s3m" ] || fail "case-blind: fine.mtm was not converted"
cmp -s "$w/m/TUNE.S3M" "$tree/m/TUNE.S3M" || fail "case-blind: TUNE.S3M was changed"
for name in SONG song tune; do
    [ ! -e "$w/m/$name.s3m" ] || fail "case-blind: $name.s3m was written"
done
for input in SONG.MTM song.mtm tune.mtm TUNE.S3M; do
    grep -q "^conflict m\\\\$input: " "$w.errors" || fail "case-blind: no conflict line for $input"
done

# A name the ANSI code page has no characters for cannot be opened by the core: it is reported,
# and the batch goes on with the others.
rm -rf "$tree"
mkdir -p "$tree/m"
"$linux_build/retrak_make_demo" "$tree/m/fine.mtm" >/dev/null
cp "$tree/m/fine.mtm" "$tree/m/日本.mtm"
windows_only code-page m
w=$runs/windows/code-page
[ "$(cat "$w.status")" = 1 ] || fail "code-page: exit status $(cat "$w.status"), not 1"
[ -f "$w/m/fine.s3m" ] || fail "code-page: fine.mtm was not converted"
grep -q "characters outside this system's code page" "$w.errors" ||
    fail "code-page: the name outside the code page was not reported"

echo "windows-batch: $cases cases run, $corpus_count corpus songs, $(($(date +%s) - started)) s"
if [ "$failures" -ne 0 ]; then
    echo "windows-batch: $failures failures"
    exit 1
fi
echo "windows-batch: retrak-batch.exe matches the Linux build"
