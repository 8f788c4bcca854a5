#!/usr/bin/env bash
# The configure lines the project documents, run as written (each in a build folder of this
# step's own): the one in each toolchain file's comment and those of the README. Each must
# configure, with the target's own C compiler for the C interface's tests, and with the tests
# off or skipped where the target has no GoogleTest. A cross line whose compiler is missing
# skips, saying so. Then docs/library.md's recipe for the library alone, run whole: it must
# install the headers and both libraries, and build no test.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

step=documented-builds
started=$(date +%s)
work=$(pwd)/build/documented-builds
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
    echo "$step: FAIL $1"
    failures=$((failures + 1))
}

{
    sed -nE 's/^#   (cmake -S \. -B .*)$/\1/p' cmake/*.cmake
    # shellcheck disable=SC2016
    grep -oE '`cmake -S \. -B [^`]*`' README.md | tr -d '`'
} | sort -u >"$work/lines.txt"
[ -s "$work/lines.txt" ] || fail "no documented configure line found"

count=0
# Lines that differ only in their build folder are one configuration: it is run once.
declare -A configured=()
while IFS= read -r line; do
    folder=$(sed -nE 's/.* -B (build\/[^ ]+).*/\1/p' <<<"$line")
    [ -n "$folder" ] || {
        fail "no build folder in: $line"
        continue
    }
    configuration=${line/ -B $folder / }
    if [ -n "${configured[$configuration]:-}" ]; then
        echo "$step: \$ $line: as ${configured[$configuration]}, configured already"
        continue
    fi
    configured[$configuration]=$folder
    toolchain=$(sed -nE 's/.*-DCMAKE_TOOLCHAIN_FILE=([^ ]+).*/\1/p' <<<"$line")
    c_compiler=cc
    if [ -n "$toolchain" ]; then
        # The compiler the toolchain file looks for first.
        c_compiler=$(sed -nE 's/.*set\(RETRAK_(CROSS_TRIPLE|MINGW_PREFIX) ([^)]+)\).*/\2/p' \
            "$toolchain")-gcc
    fi
    if ! command -v "$c_compiler" >/dev/null; then
        echo "$step: SKIPPED $line: needs $c_compiler (make test installs it as root)"
        continue
    fi
    run=${line/-B build\//-B $work/}
    build=$work/${folder#build/}
    echo "$step: \$ $line"
    if ! eval "$run" >"$build.log" 2>&1; then
        tail -n 20 "$build.log"
        fail "does not configure: $line"
        continue
    fi
    used=$(sed -nE 's/^CMAKE_C_COMPILER:[A-Z]+=(.*)$/\1/p' "$build/CMakeCache.txt")
    case $(basename "$used") in
    "$c_compiler" | "$c_compiler"-posix) ;;
    *) [ -z "$toolchain" ] || fail "$line: the C compiler is $used, not the target's $c_compiler" ;;
    esac
    if [ -n "$toolchain" ] && ! grep -q "GoogleTest not found: tests are not built" "$build.log" &&
        grep -q '^GTest_DIR:PATH=GTest_DIR-NOTFOUND' "$build/CMakeCache.txt"; then
        fail "$line: GoogleTest is missing for the target, yet the tests are not said to be off"
    fi
    count=$((count + 1))
done <"$work/lines.txt"

# docs/library.md's recipe, its build folder and PREFIX this step's own.
recipe=$(awk '/^  ```sh$/ { on = 1; next } /^  ```$/ { on = 0 } on { sub(/^  /, ""); print }' \
    docs/library.md)
if [ "$(grep -c '^cmake ' <<<"$recipe")" -ne 3 ]; then
    fail "docs/library.md has not its three-line recipe for the library alone"
else
    recipe_started=$(date +%s)
    while IFS= read -r line; do
        echo "$step: \$ $line"
        run=$(sed -E "s| build( \|\$)| $work/recipe\\1|; s|PREFIX|$work/prefix|" <<<"$line")
        eval "$run" >>"$work/recipe.log" 2>&1 || {
            tail -n 20 "$work/recipe.log"
            fail "docs/library.md's recipe fails at: $line"
            break
        }
    done <<<"$recipe"
    for file in include/retrak.h include/retrak.hpp lib/libretrak.so.1 lib/libretrak.a \
        lib/pkgconfig/retrak.pc lib/pkgconfig/retrak-static.pc; do
        [ -e "$work/prefix/$file" ] || fail "docs/library.md's recipe installs no $file"
    done
    [ ! -e "$work/recipe/retrak_tests" ] && [ ! -d "$work/recipe/tests" ] ||
        fail "docs/library.md's recipe built the tests"
    echo "$step: docs/library.md's recipe installed the library in $(($(date +%s) - recipe_started)) s"
fi

echo "$step: $(($(date +%s) - started)) s"
if [ "$failures" -ne 0 ]; then
    echo "$step: $failures failures"
    exit 1
fi
echo "$step: $count documented configure lines configure as written; the library recipe installs"
