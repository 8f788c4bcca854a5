#!/usr/bin/env bash
# retrak-batch.exe under wine against retrak-batch on Linux: the same tree of songs must give
# the same files byte for byte and the same exit status and summary; and what only a Windows
# file system does (names that differ in letter case are one file) is held back as a conflict.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/targets.sh
source scripts/compare.sh
source scripts/wine.sh

have_compiler windows-x64 windows-batch || exit 0
have_wine x64 windows-batch || exit 0

# The builds the Windows step checks retrak.exe with, so that both steps build them once.
build_target native
build_target windows-x64
linux_build=$(pwd)/$(target_dir native)
linux_exe=$linux_build/retrak-batch
windows_exe=$(pwd)/$(target_dir windows-x64)/retrak-batch.exe

compare_begin windows-batch build/windows-batch-check
start_wine "$compare_root"
reference=("$linux_exe")
target=("${wine_env[@]}" "$wine" "$windows_exe")

# The tree every case starts from: the generated songs and the demo in nested folders with
# spaces and non-ASCII letters in their names, a file named like a song that is none, and the
# shared collection when there is one.
tree=$compare_root/tree
rm -rf "$tree"
mkdir -p "$tree/in/set" "$tree/in/nested/deeper folder" "$tree/in/Ünïcödé"
"$linux_build/retrak_make_songs" "$tree/in/set"
"$linux_build/retrak_make_demo" "$tree/in/nested/deeper folder/Demo Song.MTM" >/dev/null
"$linux_build/retrak_make_demo" "$tree/in/Ünïcödé/Tëst.mtm" >/dev/null
echo "just some notes" >"$tree/in/nested/notes.mtm"
corpus=${RETRAK_CORPUS_DIR:-../shared/corpus/mtm}
compare_corpus_count=0
if [ -d "$corpus" ]; then
    mkdir -p "$tree/in/collection"
    for song in "$corpus"/*.mtm; do
        [ -f "$song" ] || continue
        cp "$song" "$tree/in/collection/"
        compare_corpus_count=$((compare_corpus_count + 1))
    done
fi
[ "$compare_corpus_count" -ne 0 ] ||
    echo "windows-batch: no song collection at $corpus: its songs skipped"

# stage_tree ID: the case's inputs are the tree as it is now.
stage_tree() {
    new_case "$1"
    cp -R "$tree/." "$inputs/$1/"
}

# The summary as compared: its time left out.
summary_of() { tr -d '\r' <"$1" | tail -n 1 | sed -E 's/ in [0-9.]+ s//'; }

# same_as_linux ID ARGS...: both builds on the tree, files, status and summary compared.
same_as_linux() {
    local id=$1
    shift
    compare_cases=$((compare_cases + 1))
    stage_tree "$id"
    run_side reference "$id" "$@"
    run_side target "$id" "$@"
    local l=$runs/reference/$id w=$runs/target/$id
    if ! diff -r -x report.csv "$l" "$w" >"$w.files-diff"; then
        compare_fail "$id: the files differ"
        head -n 20 "$w.files-diff"
    fi
    if [ "$(cat "$l.status")" != "$(cat "$w.status")" ]; then
        compare_fail "$id: exit status $(cat "$l.status") on Linux, $(cat "$w.status") on Windows"
        cat "$w.errors"
    fi
    if [ "$(summary_of "$l.errors")" != "$(summary_of "$w.errors")" ]; then
        compare_fail "$id: summary '$(summary_of "$l.errors")' on Linux," \
            "'$(summary_of "$w.errors")' on Windows"
    fi
}

same_as_linux beside in
same_as_linux shrunk -r in
same_as_linux mirrored -o "out/new folder" -r in
same_as_linux one-thread -j 1 in
same_as_linux report --report report.csv in/set
# The report names files with the platform's separators; everything else in it is the same.
if ! diff <(tr -d '\r' <"$runs/reference/report/report.csv") \
    <(tr -d '\r' <"$runs/target/report/report.csv" | tr '\\' '/') >/dev/null; then
    compare_fail "report: the CSV reports differ"
fi
# There with CSV's CRLF line ends, which its spreadsheets expect; on Linux with LF.
if grep -qv $'\r$' "$runs/target/report/report.csv" || grep -q $'\r' "$runs/reference/report/report.csv"; then
    compare_fail "report: the Windows CSV report's lines do not all end in CRLF, or Linux's do"
fi

# What only Windows does: SONG.MTM and song.mtm give one output, and so do tune.mtm and
# TUNE.S3M, which is named as an input too. All four are held back; the rest are converted.
windows_only() {
    stage_tree "$1"
    target_only "$@"
}
rm -rf "$tree"
mkdir -p "$tree/m"
for name in SONG.MTM song.mtm fine.mtm tune.mtm; do
    "$linux_build/retrak_make_demo" "$tree/m/$name" >/dev/null
done
cp "$tree/m/fine.mtm" "$tree/m/TUNE.S3M"
windows_only case-blind m 'm\TUNE.S3M'
w=$runs/target/case-blind
expect_status case-blind 1
summary=$(summary_of "$w.errors")
[ "$summary" = "Converted 1 song (16 KB); 4 conflicts" ] ||
    compare_fail "case-blind: summary '$summary'"
[ -f "$w/m/fine.s3m" ] || compare_fail "case-blind: fine.mtm was not converted"
expect_file_unchanged case-blind m/TUNE.S3M
for name in SONG song tune; do
    [ ! -e "$w/m/$name.s3m" ] || compare_fail "case-blind: $name.s3m was written"
done
for input in SONG.MTM song.mtm tune.mtm TUNE.S3M; do
    grep -q "^conflict m\\\\$input: " "$w.errors" ||
        compare_fail "case-blind: no conflict line for $input"
done

# Names outside any one code page (日本語.mtm): the programs' code page is UTF-8, so the walk
# takes them and they are converted and reported as on Linux; the report lists every input.
rm -rf "$tree"
mkdir -p "$tree/m/日本"
"$linux_build/retrak_make_demo" "$tree/m/fine.mtm" >/dev/null
cp "$tree/m/fine.mtm" "$tree/m/日本語.mtm"
cp "$tree/m/fine.mtm" "$tree/m/日本/Björk – ‘Hyper’.mtm"
same_as_linux unicode --report report.csv m
expect_status unicode 0
w=$runs/target/unicode
for output in m/fine.s3m m/日本語.s3m "m/日本/Björk – ‘Hyper’.s3m"; do
    [ -f "$w/$output" ] || compare_fail "unicode: no $output"
done
if ! diff <(tr -d '\r' <"$runs/reference/unicode/report.csv") \
    <(tr -d '\r' <"$w/report.csv" | tr '\\' '/') >"$w.report-diff"; then
    compare_fail "unicode: the CSV reports differ"
    cat "$w.report-diff"
fi
for input in m/fine.mtm m/日本語.mtm "m/日本/Björk – ‘Hyper’.mtm"; do
    tr '\\' '/' <"$w/report.csv" | grep -qF "$input" ||
        compare_fail "unicode: the report does not list $input"
done

compare_finish
