# One program built two ways, run on the same inputs: every case must leave the same files byte
# for byte, print the same console text (line ends and the banner's free-memory figure aside)
# and end with the same status. Sourced by the steps that check a cross build against the
# native one; any program can be compared this way:
#
#   source scripts/compare.sh
#   compare_begin powerpc build/cross-check/powerpc
#   reference=(build/targets/native/retrak)                # how the native build is run
#   target=(qemu-ppc build/targets/linux-powerpc/retrak)   # how the build under test is run
#   new_case tree; cp song.mtm "$inputs/tree/"             # stage a case's inputs
#   same_as_reference tree song.mtm -r                     # run both, compare everything
#   compare_finish                                         # the tally; fails on any difference
#
# compare_retrak SONG_DIR runs retrak's whole case list (see there).

# compare_begin NAME ROOT: messages start with NAME; inputs and runs live under ROOT.
compare_begin() {
    compare_name=$1
    compare_root=$(mkdir -p "$2" && cd "$2" && pwd)
    inputs=$compare_root/inputs
    runs=$compare_root/runs
    rm -rf "$inputs" "$runs"
    mkdir -p "$inputs" "$runs/reference" "$runs/target"
    compare_cases=0
    compare_failures=0
    compare_started=$(date +%s)
    reference=()
    target=()
}

# Stages an input directory for one case: new_case ID, then copy files into $inputs/ID.
new_case() { mkdir -p "$inputs/$1"; }

compare_fail() {
    echo "$compare_name: FAIL $1"
    compare_failures=$((compare_failures + 1))
}

# run_side SIDE ID ARGS...: the side's command (reference or target) in a fresh copy of the
# case's inputs; its console, error stream and status land beside the copy.
run_side() {
    local side=$1 id=$2
    shift 2
    local dir=$runs/$side/$id status=0
    local -n runner=$side
    mkdir -p "$dir"
    cp -R "$inputs/$id/." "$dir/"
    (cd "$dir" && "${runner[@]}" "$@") >"$dir.console" 2>"$dir.errors" </dev/null || status=$?
    # Our programs always print before they fail, so a failure without a word is the emulator
    # or wine not starting the program (seen on loaded machines, never twice in a row): once
    # more, in fresh inputs.
    if [ "$side" = target ] && [ "$status" -ne 0 ] && [ ! -s "$dir.console" ] &&
        [ ! -s "$dir.errors" ]; then
        echo "$compare_name: $id: no output and status $status; run once more"
        rm -rf "$dir"
        mkdir -p "$dir"
        cp -R "$inputs/$id/." "$dir/"
        status=0
        (cd "$dir" && "${runner[@]}" "$@") >"$dir.console" 2>"$dir.errors" </dev/null || status=$?
    fi
    echo "$status" >"$dir.status"
}

# The console as compared: Windows line ends folded, the banner's memory figure masked.
console_of() { tr -d '\r' <"$1" | sed -E '1s/  [0-9]+K free\.$/  ?K free./'; }

# same_as_reference ID ARGS...: both sides on the same inputs, everything compared.
same_as_reference() {
    local id=$1
    shift
    compare_cases=$((compare_cases + 1))
    run_side reference "$id" "$@"
    run_side target "$id" "$@"
    local r=$runs/reference/$id t=$runs/target/$id
    if ! diff -r "$r" "$t" >"$t.files-diff"; then
        compare_fail "$id: the files differ"
        cat "$t.files-diff"
    fi
    if ! diff <(console_of "$r.console") <(console_of "$t.console") >"$t.console-diff"; then
        compare_fail "$id: the console texts differ"
        cat "$t.console-diff" "$t.errors"
    fi
    if [ "$(cat "$r.status")" != "$(cat "$t.status")" ]; then
        compare_fail "$id: exit status $(cat "$r.status") natively, $(cat "$t.status") here"
    fi
}

# target_only ID ARGS...: the build under test alone, for what only it does; judge the result
# with expect_status and expect_console_line.
target_only() {
    local id=$1
    shift
    compare_cases=$((compare_cases + 1))
    run_side target "$id" "$@"
}
expect_console_line() {
    local id=$1 line=$2
    if ! console_of "$runs/target/$id.console" | grep -qxF -- "$line"; then
        compare_fail "$id: no line \"$line\" in:"
        console_of "$runs/target/$id.console"
    fi
}
expect_status() {
    local id=$1 status=$2
    if [ "$(cat "$runs/target/$id.status")" != "$status" ]; then
        compare_fail "$id: exit status $(cat "$runs/target/$id.status"), not $status"
    fi
}

# expect_no_partial_file ID: the run left no temporary output (.NAME.s3m.retrak-partial-...).
expect_no_partial_file() {
    local id=$1 left
    left=$(find "$runs/target/$id" -name '*retrak-partial*')
    if [ -n "$left" ]; then
        compare_fail "$id: a temporary file was left: $left"
    fi
}
# expect_file_unchanged ID FILE: FILE of the case's inputs is as it was staged.
expect_file_unchanged() {
    local id=$1 file=$2
    cmp -s "$inputs/$id/$file" "$runs/target/$id/$file" || compare_fail "$id: $file was changed"
}

# One song converted both ways, each in a case of its own: compare_song KIND PATH
compare_song() {
    local kind="$1" song="$2" name id switch
    name=$(basename "$song")
    for switch in plain -r; do
        id="$kind-$name-$switch"
        new_case "$id"
        cp "$song" "$inputs/$id/"
        if [ "$switch" = -r ]; then
            same_as_reference "$id" "$name" -r
        else
            same_as_reference "$id" "$name"
        fi
    done
}

# compare_retrak SONG_DIR: retrak's case list. The songs of SONG_DIR (retrak_make_songs writes
# them, DEMO.MTM among them) and of the shared collection, each with and without -r; the
# driver's ways of refusing and reporting; an earlier output replaced or kept; and the banner's
# memory figure, which must be the memory available rather than a placeholder or a number cut
# to 32 bits.
compare_retrak() {
    local songs=$1 song
    for song in "$songs"/*; do
        compare_song song "$song"
    done

    local corpus=${RETRAK_CORPUS_DIR:-../shared/corpus/mtm}
    compare_corpus_count=0
    if [ -d "$corpus" ]; then
        for song in "$corpus"/*.mtm; do
            [ -f "$song" ] || continue
            compare_corpus_count=$((compare_corpus_count + 1))
            compare_song corpus "$song"
        done
    fi
    if [ "$compare_corpus_count" -eq 0 ]; then
        echo "$compare_name: no song collection at $corpus: corpus songs skipped"
    fi

    local demo=$songs/DEMO.MTM long_name
    long_name=$(printf 'n%.0s' {1..130}).mtm
    new_case no-arguments
    same_as_reference no-arguments
    new_case missing-input
    same_as_reference missing-input absent.mtm
    new_case unknown-format
    echo "just some notes" >"$inputs/unknown-format/NOTES.TXT"
    same_as_reference unknown-format NOTES.TXT
    new_case name-too-long
    cp "$demo" "$inputs/name-too-long/$long_name"
    same_as_reference name-too-long "$long_name"
    new_case output-is-input
    cp "$demo" "$inputs/output-is-input/song.s3m"
    same_as_reference output-is-input song.s3m
    new_case output-not-creatable
    cp "$demo" "$inputs/output-not-creatable/OUT.MTM"
    mkdir "$inputs/output-not-creatable/OUT.s3m"
    same_as_reference output-not-creatable OUT.MTM
    new_case input-is-directory
    mkdir "$inputs/input-is-directory/folder.mtm"
    same_as_reference input-is-directory folder.mtm
    # A device name: Windows opens it, but it is no file to convert; Linux has no such file.
    new_case device-input
    same_as_reference device-input NUL
    new_case switches
    cp "$demo" "$inputs/switches/"
    same_as_reference switches DEMO.MTM -x /R -rfast - / "" "two words" "*.MTM"
    new_case switch-first
    cp "$demo" "$inputs/switch-first/"
    same_as_reference switch-first -r DEMO.MTM
    new_case directory-part
    mkdir "$inputs/directory-part/old.dir"
    cp "$demo" "$inputs/directory-part/old.dir/SONG.V2.MTM"
    same_as_reference directory-part old.dir/SONG.V2.MTM

    # An earlier output is replaced only by a whole conversion: a song replaces it, while a
    # non-MTM input and a refused song (patterns past 1 MiB) leave it as it was; none of them
    # leaves a temporary file behind.
    local earlier="an earlier conversion"
    new_case replace-existing
    cp "$demo" "$inputs/replace-existing/"
    echo "$earlier" >"$inputs/replace-existing/DEMO.s3m"
    same_as_reference replace-existing DEMO.MTM
    expect_no_partial_file replace-existing
    cmp -s "$runs/target/replace-existing/DEMO.s3m" \
        "$runs/reference/song-DEMO.MTM-plain/DEMO.s3m" ||
        compare_fail "replace-existing: DEMO.s3m is not the conversion"
    new_case keep-on-unknown-format
    echo "just some notes" >"$inputs/keep-on-unknown-format/NOTES.TXT"
    echo "$earlier" >"$inputs/keep-on-unknown-format/NOTES.s3m"
    same_as_reference keep-on-unknown-format NOTES.TXT
    expect_no_partial_file keep-on-unknown-format
    expect_file_unchanged keep-on-unknown-format NOTES.s3m
    new_case keep-on-refusal
    cp "$songs/PAST1MIB.MTM" "$inputs/keep-on-refusal/"
    echo "$earlier" >"$inputs/keep-on-refusal/PAST1MIB.s3m"
    same_as_reference keep-on-refusal PAST1MIB.MTM
    expect_status keep-on-refusal 1
    expect_no_partial_file keep-on-refusal
    expect_file_unchanged keep-on-refusal PAST1MIB.s3m

    local shown available
    shown=$(tr -d '\r' <"$runs/target/no-arguments.console" |
        sed -nE '1s/.*  ([0-9]+)K free\.$/\1/p')
    available=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
    if [ -z "$shown" ] || [ "$shown" -le $((available / 2)) ] ||
        [ "$shown" -ge $((available * 2)) ]; then
        compare_fail "banner: ${shown:-no}K free shown, $available kB available"
    fi
}

# The tally; returns 1 when any case failed.
compare_finish() {
    echo "$compare_name: $compare_cases cases run, ${compare_corpus_count:-0} corpus songs," \
        "$(($(date +%s) - compare_started)) s"
    if [ "$compare_failures" -ne 0 ]; then
        echo "$compare_name: $compare_failures failures"
        return 1
    fi
    echo "$compare_name: the build matches the native build"
}
