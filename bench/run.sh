#!/usr/bin/env bash
# The whole benchmark in one table: a Release build, the generated songs, whole-process medians
# against cat, cp and a libxmp load of the same file (timed side by side, round after round, so
# that a busy machine slows all of them alike), peak resident memory (GNU time), the
# micro-benchmarks, the web page with and without -r (against the same browser only reading
# the song), and a folder of songs converted in parallel, by xargs -P and by retrak-batch (with
# peak memory for 200 and 2000 songs, and the 2000-song tree timed against cp -r).
#   make bench   or   bash bench/run.sh
# RUNS (default 30), SMALL_RUNS (for the typical song, default 300: a run takes a millisecond
# or two, so more are needed for a steady median) and FOLDER_RUNS (default 10; 15 for the
# 2000-song tree at least) set the timed runs per command; BENCH_BUILD the build folder (default
# build/bench). Needs hyperfine, GNU time and Google Benchmark; libxmp is optional (its rows are
# left out without it).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build/bench}
runs=${RUNS:-30}
small_runs=${SMALL_RUNS:-300}
folder_runs=${FOLDER_RUNS:-10}
warmup=3
jobs=$(nproc 2>/dev/null || echo 2)

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -ne 0 ]; then
    echo "The benchmark needs these Debian packages: ${missing[*]}" >&2
    echo "  apt-get install ${missing[*]} libbenchmark-dev libxmp-dev" >&2
    exit 1
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRETRAK_BUILD_TESTS=OFF \
    -DRETRAK_BUILD_BENCH=ON -DRETRAK_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
build=$(cd "$build" && pwd)
retrak="$build/retrak"
micro="$build/bench/retrak_micro_bench"
paired="$build/bench/retrak_paired_time"
xmp_load="$build/bench/retrak_xmp_load"
if [ ! -x "$micro" ]; then
    echo "Google Benchmark was not found by CMake: install libbenchmark-dev." >&2
    exit 1
fi
[ -x "$xmp_load" ] || xmp_load=""

songs="$build/songs"
results="$build/results"
rm -rf "$songs" "$results"
mkdir -p "$results"
echo "Writing the songs to $songs ..."
"$build/bench/retrak_bench_songs" "$songs" 200

# Every song must convert before it is timed.
for args in "typical.mtm" "big.mtm" "big.mtm -r" "long.mtm" "long.mtm -r" "declared.mtm -r"; do
    # shellcheck disable=SC2086
    (cd "$songs" && "$retrak" $args >/dev/null) || {
        echo "retrak $args failed" >&2
        exit 1
    }
done

# hyperfine's CSV: command,mean,stddev,median,... in seconds.
median_ms() { awk -F, -v name="$2" '$1 == name { printf "%.2f", $4 * 1000 }' "$1"; }

# retrak_paired_time's CSV: command,median ms,median ratio to the first command in each round.
paired_ms() { awk -F, -v name="$2" '$1 == name { printf "%.2f", $2 }' "$1"; }
paired_ratio() { awk -F, -v name="$2" '$1 == name { printf "%.2f", $3 }' "$1"; }

# A over B to two places.
quotient() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Largest peak resident set in KiB over five runs of a command (stdout to $results/out).
peak_kib() {
    local peak=0 kib
    for _ in 1 2 3 4 5; do
        /usr/bin/time -f %M -o "$results/time.txt" "$@" >"$results/out" 2>/dev/null || true
        kib=$(tail -n 1 "$results/time.txt")
        [ "$kib" -gt "$peak" ] && peak=$kib
    done
    echo "$peak"
}

# time_song RUNS NAME SONG [ARGS]: retrak against cat, cp (as it is, and never sharing blocks)
# and the libxmp load of SONG, side by side; cat first, so that each ratio is to cat in the same
# round.
time_song() {
    local runs="$1"
    shift
    local name="$1" song="$songs/$2" args="${3:-}"
    local commands=(
        cat "cat $song"
        retrak "$retrak $song $args"
        cp "cp $song $results/copy_cp.out"
        cp_never "cp --reflink=never $song $results/copy_cp.out"
    )
    [ -n "$xmp_load" ] && commands+=(libxmp "$xmp_load $song")
    echo "Timing $name ..."
    # Each command's standard output goes to copy.out, created anew for every run, so "cat" is
    # exactly cat IN > OUT. Before each run the outputs go and the dirty pages are written back,
    # so that every command writes a new file and none pays for the truncation or write-back of
    # the last.
    local output="$songs/${2%%.*}.s3m"
    (cd "$songs" && "$paired" "$runs" "$warmup" \
        "rm -f $output $results/copy.out $results/copy_cp.out; sync" "$results/copy.out" \
        "$results/$name.csv" "${commands[@]}")

    # shellcheck disable=SC2086
    rss_retrak=$(cd "$songs" && peak_kib "$retrak" "$song" $args)
    rss_cp=$(peak_kib cp "$song" "$results/copy_cp.out")
    rss_cp_never=$(peak_kib cp --reflink=never "$song" "$results/copy_cp.out")
    rss_cat=$(peak_kib cat "$song")
    rss_xmp=""
    [ -n "$xmp_load" ] && rss_xmp=$(peak_kib "$xmp_load" "$song")
    printf '%s retrak %s\n%s cat %s\n%s cp %s\n%s cp_never %s\n' "$name" "$rss_retrak" \
        "$name" "$rss_cat" "$name" "$rss_cp" "$name" "$rss_cp_never" >>"$results/rss.txt"
    [ -n "$xmp_load" ] && printf '%s libxmp %s\n' "$name" "$rss_xmp" >>"$results/rss.txt"
    return 0
}

time_song "$small_runs" typical typical.mtm
time_song "$runs" big big.mtm
time_song "$runs" big_r big.mtm -r
# retrak_rss NAME ARGS...: retrak's peak memory on ARGS, recorded as the row NAME.
retrak_rss() {
    local name=$1
    shift
    echo "$name retrak $(cd "$songs" && peak_kib "$retrak" "$@")" >>"$results/rss.txt"
}
retrak_rss long long.mtm
retrak_rss long_r long.mtm -r

# The tiny file declaring huge samples: refused without -r (its second sample would begin past
# 256 MiB), shrunk with -r from bytes the file does not hold. Neither may take longer than the
# file's own size warrants.
echo "Timing declared ..."
if (cd "$songs" && "$retrak" declared.mtm >/dev/null); then
    echo "retrak declared.mtm was expected to refuse the song" >&2
    exit 1
fi
(cd "$songs" && hyperfine -N --style none --warmup "$warmup" --runs "$runs" -i \
    --prepare "rm -f $songs/declared.s3m" --export-csv "$results/declared.csv" \
    -n decl "$retrak declared.mtm" -n decl_r "$retrak declared.mtm -r" \
    >/dev/null 2>>"$results/hyperfine.log")
retrak_rss decl declared.mtm
retrak_rss decl_r declared.mtm -r

# The web page in the system's Chromium converting the big song: the page's own time from
# receiving the file to its download being ready, $runs runs after two warm-up runs; the first
# download must be retrak's bytes. Each round the same browser then reads the same file with
# nothing done to it (bare), the page's limit. Left out, saying why, without emscripten,
# Chromium or npm.
browser_ms=""
browser_r_ms=""
browser_skipped=""
# Where the browser test installs playwright-core, so that one install serves both.
playwright=$(pwd)/build/web-check/npm
if ! command -v emcmake >/dev/null; then
    browser_skipped="no emscripten"
elif ! command -v chromium >/dev/null; then
    browser_skipped="no chromium"
elif ! command -v npm >/dev/null; then
    browser_skipped="no npm"
elif ! web/tests/install_playwright.sh "$playwright"; then
    browser_skipped="playwright-core could not be installed from the npm registry"
elif ! make -s web >"$results/web.log" 2>&1; then
    browser_skipped="make web failed (see $results/web.log)"
else
    echo "Timing big in the browser ..."
    (cd "$songs" && "$retrak" big.mtm >/dev/null && cp big.s3m "$results/big_plain.s3m" &&
        "$retrak" big.mtm -r >/dev/null && cp big.s3m "$results/big_r.s3m")
    for flag in "" -r; do
        expected=$results/big_plain.s3m
        [ -n "$flag" ] && expected=$results/big_r.s3m
        # shellcheck disable=SC2086
        RETRAK_NODE_MODULES="$playwright/node_modules" RETRAK_PAGE_DIR="$(pwd)/build/web" \
            RETRAK_WORK="$results/browser" RETRAK_EXPECTED="$expected" \
            node web/tests/bench_browser.js "$songs/big.mtm" "$runs" $flag \
            >"$results/browser$flag.txt"
    done
    # The median of the numbers on standard input, one a line.
    median() {
        sort -n | awk '{ v[NR] = $1 }
            END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
    }
    browser_median() { awk '{ print $1 }' "$1" | median; }
    browser_ms=$(browser_median "$results/browser.txt")
    browser_r_ms=$(browser_median "$results/browser-r.txt")
    # The bare read's median, and the median of the rounds' page / bare ratios.
    bare_median() { awk '{ print $NF }' "$1" | median; }
    bare_ratio() { awk '{ printf "%.4f\n", $1 / $NF }' "$1" | median; }
    bare_ms=$(bare_median "$results/browser.txt")
    bare_r_ms=$(bare_median "$results/browser-r.txt")
    browser_bare_ratio=$(bare_ratio "$results/browser.txt")
    browser_r_bare_ratio=$(bare_ratio "$results/browser-r.txt")
fi

echo "Timing the folder of 200 songs ..."
folder="$songs/folder"
find_songs="find $folder -type f -name '*.mtm' -print0"
(cd "$songs" && hyperfine --style none --warmup 1 --runs "$folder_runs" \
    --export-csv "$results/folder.csv" \
    -n "retrak -P $jobs" "$find_songs | xargs -0 -n 1 -P $jobs $retrak > /dev/null" \
    -n "retrak -P 1" "$find_songs | xargs -0 -n 1 -P 1 $retrak > /dev/null" \
    -n "cp -P $jobs" "$find_songs | xargs -0 -I{} -P $jobs cp {} {}.copy" \
    >/dev/null 2>>"$results/hyperfine.log")

# The same folder by retrak-batch, by the README's old recipe (one retrak per song, all cores)
# and by cp -r of the tree; every run starts with no outputs, so each writes them all.
echo "Timing retrak-batch on the folder ..."
batch="$build/retrak-batch"
remove_outputs="sh -c 'find $folder -name \"*.s3m\" -delete; rm -rf $results/tree_copy $results/convert.log'"
(cd "$songs" && hyperfine --style none --warmup 1 --runs "$folder_runs" \
    --prepare "$remove_outputs" --export-csv "$results/batch.csv" \
    -n "retrak-batch" "$batch -q $folder" \
    -n "xargs recipe" "find $folder -type f -iname '*.mtm' -print0 | xargs -0 -n 1 -P $jobs $retrak > $results/convert.log" \
    -n "cp -r" "cp -r $folder $results/tree_copy" \
    >/dev/null 2>>"$results/hyperfine.log")
sh -c "$remove_outputs"
rss_batch_200=$(peak_kib "$batch" -f -q "$folder")
songs_2000="$build/songs_2000"
rm -rf "$songs_2000"
"$build/bench/retrak_bench_songs" "$songs_2000" 2000
rss_batch_2000=$(peak_kib "$batch" -f -q "$songs_2000/folder")
# The 2000-song tree by retrak-batch and by cp -r, side by side; every run writes all of it.
echo "Timing retrak-batch on the 2000-song tree ..."
folder_2000="$songs_2000/folder"
"$paired" "$(( folder_runs > 15 ? folder_runs : 15 ))" 1 \
    "find $folder_2000 -name '*.s3m' -delete; rm -rf $results/tree_copy_2000; sync" \
    "$results/batch_out.txt" "$results/batch_2000.csv" \
    "cp -r" "cp -r $folder_2000 $results/tree_copy_2000" \
    retrak-batch "$batch -q $folder_2000"
rm -rf "$songs_2000" "$results/tree_copy_2000"

echo "Running the micro-benchmarks ..."
"$micro" --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null >"$results/micro.csv"

rss_mib() {
    awk -v key="$1 $2" '$1 " " $2 == key { printf "%.1f", $3 / 1024 }' "$results/rss.txt"
}

echo
echo "ReTrak benchmark: medians of $runs rounds ($small_runs for the typical song) after" \
    "$warmup warm-up rounds, every command once a round, $jobs cores"
echo "(x cat: the median of the rounds' ratios to cat; x cp: of the medians)"
echo
printf '%-9s %-9s %11s %8s %8s %14s\n' case command "median ms" "x cat" "x cp" "peak RSS MiB"
for name in typical big big_r; do
    csv="$results/$name.csv"
    cp_ms=$(paired_ms "$csv" cp)
    for command in retrak cat cp cp_never libxmp; do
        ms=$(paired_ms "$csv" "$command")
        [ -n "$ms" ] || continue
        printf '%-9s %-9s %11s %8s %8s %14s\n' "$name" "$command" "$ms" \
            "$(paired_ratio "$csv" "$command")" \
            "$(quotient "$ms" "$cp_ms")" \
            "$(rss_mib "$name" "$command")"
    done
done
if [ -n "$browser_ms" ]; then
    for name in big big_r; do
        ms=$browser_ms
        [ "$name" = big_r ] && ms=$browser_r_ms
        printf '%-9s %-9s %11s %8s %8s %14s\n' "$name" browser "$ms" \
            "$(quotient "$ms" "$(paired_ms "$results/$name.csv" cat)")" \
            "$(quotient "$ms" "$(paired_ms "$results/$name.csv" cp)")" -
        ms=$bare_ms
        [ "$name" = big_r ] && ms=$bare_r_ms
        printf '%-9s %-9s %11s %8s %8s %14s\n' "$name" bare_read "$ms" \
            "$(quotient "$ms" "$(paired_ms "$results/$name.csv" cat)")" \
            "$(quotient "$ms" "$(paired_ms "$results/$name.csv" cp)")" -
    done
fi
printf '%-9s %-8s %11s %8s %8s %14s\n' long retrak - - - "$(rss_mib long retrak)"
printf '%-9s %-8s %11s %8s %8s %14s\n' long_r retrak - - - "$(rss_mib long_r retrak)"
for name in decl decl_r; do
    printf '%-9s %-8s %11s %8s %8s %14s\n' "$name" retrak \
        "$(median_ms "$results/declared.csv" "$name")" - - "$(rss_mib "$name" retrak)"
done
echo "(typical: 196 KB, 16 samples, 32 patterns; big: 63 samples of 1 MiB, 64 full patterns;"
echo " big_r: big with -r; long: one 64 MiB sample; the libxmp row only loads the song;"
echo " decl: 10 KB declaring 255 samples of 4 GiB, refused; decl_r: the same with -r;"
echo " cp_never: cp --reflink=never; browser: the web page in Chromium, from receiving big.mtm"
echo " to its download being ready; bare_read: the same browser reading big.mtm with nothing"
echo " done to it, in the same rounds)"

echo
echo "Folder: 200 typical songs in 10 subfolders, find | xargs, median of $folder_runs runs"
cp_folder=$(median_ms "$results/folder.csv" "cp -P $jobs")
for command in "retrak -P $jobs" "retrak -P 1" "cp -P $jobs"; do
    ms=$(median_ms "$results/folder.csv" "$command")
    printf '  %-14s %9s ms  %6s x cp -P %s\n' "$command" "$ms" \
        "$(quotient "$ms" "$cp_folder")" "$jobs"
done

echo
echo "Folder by retrak-batch (in-process threads, $jobs by default), median of $folder_runs runs"
cp_tree=$(median_ms "$results/batch.csv" "cp -r")
for command in "retrak-batch" "xargs recipe" "cp -r"; do
    ms=$(median_ms "$results/batch.csv" "$command")
    printf '  %-14s %9s ms  %6s x cp -r\n' "$command" "$ms" \
        "$(quotient "$ms" "$cp_tree")"
done
echo
echo "The 2000-song tree (typical songs, 100 subfolders), side by side, median of" \
    "$(( folder_runs > 15 ? folder_runs : 15 )) rounds"
for command in "retrak-batch" "cp -r"; do
    printf '  %-14s %9s ms  %6s x cp -r\n' "$command" \
        "$(paired_ms "$results/batch_2000.csv" "$command")" \
        "$(paired_ratio "$results/batch_2000.csv" "$command")"
done
printf '  retrak-batch peak RSS: %s MiB for 200 songs, %s MiB for 2000 songs\n' \
    "$(awk -v k="$rss_batch_200" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$(awk -v k="$rss_batch_2000" 'BEGIN { printf "%.1f", k / 1024 }')"

# retrak-batch --verify on the shared collection beside the project, on every core: songs a
# second, and the music's length over the CPU time the judging took (times real time per
# core). Left out where there is no collection or the build has no libopenmpt.
corpus=${RETRAK_CORPUS_DIR:-../shared/corpus/mtm}
verify_per_100s=""
echo
if [ -d "$corpus" ] && ls "$corpus"/*.mtm >/dev/null 2>&1; then
    verify_dir=$results/verify
    mkdir -p "$verify_dir/empty"
    if "$build/retrak-batch" --verify -q "$verify_dir/empty" >/dev/null 2>&1; then
        /usr/bin/time -f "%e %U %S %M" -o "$verify_dir/time.txt" "$build/retrak-batch" --verify -q -f \
            -o "$verify_dir/out" --report "$verify_dir/report.jsonl" "$corpus" >/dev/null 2>&1 || true
        read -r v_real v_user v_sys v_rss <"$verify_dir/time.txt"
        v_songs=$(grep -c '"verify":' "$verify_dir/report.jsonl" || true)
        v_music=$(sed -n 's/.*"seconds":\([0-9.]*\)}}$/\1/p' "$verify_dir/report.jsonl" |
            awk '{ s += $1 } END { printf "%.1f", s }')
        verify_per_100s=$(awk -v u="$v_user" -v s="$v_sys" -v m="$v_music" \
            'BEGIN { printf "%.2f", (u + s) * 100 / m }')
        echo "retrak-batch --verify on the collection ($v_songs songs, $v_music s of music, $jobs workers)"
        awk -v n="$v_songs" -v r="$v_real" -v u="$v_user" -v s="$v_sys" -v m="$v_music" \
            -v rss="$v_rss" -v j="$jobs" 'BEGIN {
                printf "  %.1f songs/s, %.0f x real time per core, %.2f s wall, %.2f s CPU\n",
                    n / r, m / (u + s), r, u + s
                printf "  peak RSS %.1f MiB in all, %.1f MiB a worker\n", rss / 1024, rss / 1024 / j
            }'
    else
        echo "retrak-batch --verify: skipped, this build has no libopenmpt"
    fi
else
    echo "retrak-batch --verify: skipped, no song collection at $corpus"
fi

echo
echo "Micro-benchmarks (Google Benchmark; items = pattern cells, bytes = input sample bytes)"
awk -F, '/^name,/ { started = 1; next }
    started {
        gsub(/"/, "", $1)
        rate = $7 != "" ? sprintf("%8.1f M cells/s", $7 / 1e6) : sprintf("%8.2f GB/s", $6 / 1e9)
        printf "  %-34s %10.0f ns/call  %s\n", $1, $4, rate
    }' "$results/micro.csv"

echo
echo "Targets"
check() {
    local label="$1" value="$2" limit="$3"
    local verdict
    verdict=$(awk -v v="$value" -v l="$limit" 'BEGIN { print (v <= l) ? "met" : "MISSED" }')
    printf '  %-44s %8s  (limit %s)  %s\n' "$label" "$value" "$limit" "$verdict"
}
ratio() { quotient "$(median_ms "$1" "$2")" "$(median_ms "$1" "$3")"; }
check "big song, retrak / cat" "$(paired_ratio "$results/big.csv" retrak)" 1
check "typical song, retrak / cat" "$(paired_ratio "$results/typical.csv" retrak)" 1
if [ -n "$xmp_load" ]; then
    for name in typical big big_r; do
        check "$name, retrak / libxmp load" \
            "$(quotient "$(paired_ms "$results/$name.csv" retrak)" \
                "$(paired_ms "$results/$name.csv" libxmp)")" 1
    done
fi
for name in typical big big_r long long_r decl_r; do
    check "$name, retrak peak RSS MiB" "$(rss_mib "$name" retrak)" 8
done
check "decl_r, retrak median ms" "$(median_ms "$results/declared.csv" decl_r)" 100
check "folder, retrak-batch / xargs recipe" "$(ratio "$results/batch.csv" retrak-batch "xargs recipe")" 1
check "2000-song tree, retrak-batch / cp -r" "$(paired_ratio "$results/batch_2000.csv" retrak-batch)" 0.5
# The plan of a batch (every song's names, to find collisions before writing) costs about a
# kilobyte a song; the conversions themselves take the same memory however many songs follow.
check "retrak-batch RSS growth per song, KiB" \
    "$(awk -v a="$rss_batch_2000" -v b="$rss_batch_200" 'BEGIN { printf "%.2f", (a - b) / 1800 }')" 2
if [ -n "$verify_per_100s" ]; then
    # At least 100 times real time a core: a second of CPU per 100 s of music at most.
    check "--verify, CPU s per 100 s of music" "$verify_per_100s" 1
fi
if [ -n "$browser_ms" ]; then
    check "big song, browser / retrak" \
        "$(quotient "$browser_ms" "$(paired_ms "$results/big.csv" retrak)")" 3
    check "big song with -r, browser / retrak -r" \
        "$(quotient "$browser_r_ms" "$(paired_ms "$results/big_r.csv" retrak)")" 3
    check "big song, browser / bare read" "$browser_bare_ratio" 1.3
    check "big song with -r, browser / bare read" "$browser_r_bare_ratio" 1.3
else
    printf '  %-44s skipped: %s\n' "big song, browser / retrak" "$browser_skipped"
fi
