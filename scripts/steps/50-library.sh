#!/usr/bin/env bash
# The library as another project uses it: `cmake --install` into a fresh prefix, then the C and
# C++ examples of docs/library.md built against the installed files by pkg-config (shared and
# static) and by find_package, and against the source by add_subdirectory with GoogleTest
# present; each converts the demo (and, with -r, the shared collection) byte for byte as
# retrak does. The shared library exports the C interface alone (the symbols the Debian
# package records, scripts/debian/libretrak1.symbols),
# and with abidw installed its ABI is the one recorded in tests/library/retrak.abi.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

step=library
started=$(date +%s)
work=$(pwd)/build/library-check
rm -rf "$work"
mkdir -p "$work/examples" "$work/songs"
failures=0
fail() {
    echo "$step: FAIL $1"
    failures=$((failures + 1))
}

# consumer_project SOURCE FOLDER MESSAGE [CMAKE ARGS...]: the example project SOURCE configured
# and built into $work/FOLDER with the examples, or its log shown and the step failed.
consumer_project() {
    local source=$1 folder=$2 message=$3
    shift 3
    cmake -S "$source" -B "$work/$folder" -DRETRAK_EXAMPLES="$work/examples" "$@" \
        >"$work/$folder.log" 2>&1 &&
        cmake --build "$work/$folder" -j "$(jobs)" >>"$work/$folder.log" 2>&1 || {
        cat "$work/$folder.log"
        fail "$message"
    }
}
# needs_shared PROGRAM: whether it loads libretrak.so, which a static build must not.
needs_shared() {
    readelf -d "$1" | grep -q 'NEEDED.*libretrak'
}

# Debug information for abidw; the libraries are otherwise the release ones.
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRETRAK_WERROR=ON \
    -DRETRAK_BUILD_TESTS=OFF -DRETRAK_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/build" -j "$(jobs)" >/dev/null
prefix=$work/prefix
cmake --install "$work/build" --prefix "$prefix" >/dev/null
libdir=$(sed -nE 's/^CMAKE_INSTALL_LIBDIR:PATH=(.*)$/\1/p' "$work/build/CMakeCache.txt")
libdir=$prefix/${libdir:-lib}

for file in include/retrak.h include/retrak.hpp include/retrak_version.h; do
    [ -f "$prefix/$file" ] || fail "the install has no $file"
done
for file in libretrak.a libretrak.so libretrak.so.1 pkgconfig/retrak.pc pkgconfig/retrak-static.pc \
    cmake/retrak/retrakConfig.cmake cmake/retrak/retrakConfigVersion.cmake; do
    [ -e "$libdir/$file" ] || fail "the install has no ${libdir#"$prefix/"}/$file"
done
soname=$(readelf -d "$libdir/libretrak.so" | sed -nE 's/.*Library soname: \[(.*)\]/\1/p')
[ "$soname" = libretrak.so.1 ] || fail "the shared library's SONAME is \"$soname\", not libretrak.so.1"

# The exported symbols: the C interface, nothing of the C++ inside.
nm -D --defined-only "$libdir/libretrak.so" | awk '{ print $3 }' | sort >"$work/symbols.txt"
sed -nE 's/^ ([A-Za-z0-9_]+)@Base .*/\1/p' scripts/debian/libretrak1.symbols | sort \
    >"$work/recorded-symbols.txt"
if ! diff -u "$work/recorded-symbols.txt" "$work/symbols.txt" >"$work/symbols.diff"; then
    cat "$work/symbols.diff"
    fail "the shared library exports other symbols than scripts/debian/libretrak1.symbols"
fi
echo "$step: exported: $(xargs <"$work/symbols.txt")"
if [ "$(uname -m)" != x86_64 ]; then
    echo "$step: SKIPPED abidiff: the recorded ABI is x86-64's"
elif command -v abidw >/dev/null && command -v abidiff >/dev/null; then
    abidw --no-corpus-path --no-show-locs --no-comp-dir-path --no-elf-needed --no-architecture \
        --type-id-style hash --exported-interfaces-only "$libdir/libretrak.so" |
        sed "s|path='[^']*/src/|path='src/|" >"$work/retrak.abi"
    if abidiff tests/library/retrak.abi "$work/retrak.abi" >"$work/abidiff.log"; then
        echo "$step: abidiff: the ABI is the recorded one"
    else
        cat "$work/abidiff.log"
        fail "the ABI differs from tests/library/retrak.abi (a new record field or call is fine" \
            "once the record is regenerated; a changed one needs a new major version)"
    fi
else
    echo "$step: SKIPPED abidiff: needs abigail-tools (apt-get install abigail-tools)"
fi

# The documented examples, as written.
awk '/^```c$/ { on = 1; next } /^```/ { on = 0 } on' docs/library.md >"$work/examples/example.c"
awk '/^```cpp$/ { on = 1; next } /^```/ { on = 0 } on' docs/library.md \
    >"$work/examples/example.cpp"

# The songs, and retrak's conversions of them, plain and with -r.
"$work/build/retrak_make_demo" "$work/songs/DEMO.MTM"
corpus=${RETRAK_CORPUS_DIR:-../shared/corpus/mtm}
songs=("$work/songs/DEMO.MTM")
if [ -d "$corpus" ]; then
    for song in "$corpus"/*.mtm; do
        songs+=("$song")
    done
else
    echo "$step: the shared collection is not beside the project ($corpus): the demo alone"
fi
mkdir -p "$work/expected"
for song in "${songs[@]}"; do
    name=$(basename "$song")
    for shrink in "" -r; do
        mkdir -p "$work/expected/$name$shrink"
        cp "$song" "$work/expected/$name$shrink/$name"
        (cd "$work/expected/$name$shrink" &&
            "$work/build/retrak" "$name" $shrink >/dev/null) || true
    done
done

# consumer LABEL PROGRAM [ENVIRONMENT...]: PROGRAM converts every song as retrak does.
consumer() {
    local label=$1 program=$2 song name shrink run folder status
    shift 2
    for song in "${songs[@]}"; do
        name=$(basename "$song")
        for shrink in "" -r; do
            folder=$work/runs/$label/$name$shrink
            mkdir -p "$folder"
            cp "$song" "$folder/$name"
            status=0
            run=("$program" "$folder/$name")
            if [ -n "$shrink" ]; then
                run+=(shrink)
            fi
            env "$@" "${run[@]}" >"$folder/console" 2>&1 || status=$?
            expected=$work/expected/$name$shrink/${name%%.*}.s3m
            if [ -f "$expected" ]; then
                [ "$status" -eq 0 ] || fail "$label: $name$shrink ended with status $status"
                cmp -s "$folder/${name%%.*}.s3m" "$expected" ||
                    fail "$label: $name$shrink differs from retrak's conversion"
            else
                [ "$status" -ne 0 ] || fail "$label: $name$shrink converted; retrak refused it"
            fi
        done
    done
    echo "$step: $label: ${#songs[@]} songs as retrak converts them, plain and with -r"
}

# pkg-config, from the installed .pc alone.
export PKG_CONFIG_PATH=$libdir/pkgconfig
if command -v pkg-config >/dev/null; then
    [ "$(pkg-config --modversion retrak)" = "$(sed -nE 's/^#define RETRAK_VERSION "(.*)"$/\1/p' \
        "$prefix/include/retrak_version.h")" ] || fail "pkg-config --modversion retrak is wrong"
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/c_pkg_config" \
        "$work/examples/example.c" $(pkg-config --cflags --libs retrak) ||
        fail "the C example does not build with pkg-config --cflags --libs retrak"
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/c_pkg_config_static" \
        "$work/examples/example.c" $(pkg-config --cflags --libs retrak-static) ||
        fail "the C example does not build with pkg-config --cflags --libs retrak-static"
    # The documented lines as written, on the C example named as they name it.
    mkdir -p "$work/documented"
    grep -E '^cc my_player\.c ' docs/library.md >"$work/documented/lines.sh"
    [ "$(wc -l <"$work/documented/lines.sh")" -eq 3 ] ||
        fail "docs/library.md has not the three cc lines (shared, static, shared with its path)"
    cp "$work/examples/example.c" "$work/documented/my_player.c"
    while IFS= read -r line; do
        kind=shared
        case $line in *static*) kind=static ;; *rpath*) kind=rpath ;; esac
        rm -f "$work/documented/a.out"
        echo "$step: \$ $line"
        if (cd "$work/documented" && bash -c "$line") &&
            mv "$work/documented/a.out" "$work/documented/my_player_$kind"; then
            needs=$(LD_LIBRARY_PATH=$libdir ldd "$work/documented/my_player_$kind" | grep libretrak ||
                true)
            echo "$step: ldd: ${needs:-no libretrak}"
            if [ "$kind" = static ] && [ -n "$needs" ]; then
                fail "the documented static line links the shared library: $needs"
            elif [ "$kind" != static ] && [ -z "$needs" ]; then
                fail "the documented shared line does not link the shared library"
            fi
        else
            fail "the documented line does not build: $line"
        fi
    done <"$work/documented/lines.sh"
    for kind in shared static; do
        if [ -x "$work/documented/my_player_$kind" ]; then
            consumer "C, docs/library.md's $kind line" "$work/documented/my_player_$kind" \
                LD_LIBRARY_PATH="$libdir"
        fi
    done
    # The library's path built in: found with no LD_LIBRARY_PATH.
    if [ -x "$work/documented/my_player_rpath" ]; then
        consumer "C, docs/library.md's line with the path built in" \
            "$work/documented/my_player_rpath" LD_LIBRARY_PATH=
    fi

    # The standards the headers need: older ones stop at the headers' own message.
    printf '#include <retrak.h>\nint main(void) { return retrak_version()[0] == 0; }\n' \
        >"$work/documented/c_header.c"
    printf '#include <retrak.hpp>\nint main() { return retrak::version()[0] == 0; }\n' \
        >"$work/documented/cpp_header.cpp"
    standard() { # EXPECTED COMPILER STANDARD SOURCE [MESSAGE]
        local expected=$1 compiler=$2 std=$3 source=$4 message=${5:-} log
        # shellcheck disable=SC2046
        if log=$("$compiler" "-std=$std" -Wall -Wextra -Wpedantic -Werror -o /dev/null \
            "$source" $(pkg-config --cflags --libs retrak) 2>&1); then
            [ "$expected" = builds ] || fail "$compiler -std=$std builds $(basename "$source")"
        elif [ "$expected" = builds ]; then
            fail "$compiler -std=$std does not build $(basename "$source"): $log"
        elif ! grep -qF "$message" <<<"$log"; then
            fail "$compiler -std=$std fails on $(basename "$source") otherwise than by saying so: $log"
        fi
    }
    standard refuses cc c89 "$work/documented/c_header.c" "retrak.h needs C99 or later"
    standard builds cc c99 "$work/documented/c_header.c"
    standard builds c++ c++11 "$work/documented/c_header.c"
    standard refuses c++ c++11 "$work/documented/cpp_header.cpp" "retrak.hpp needs C++14 or later"
    standard builds c++ c++14 "$work/documented/cpp_header.cpp"
    echo "$step: retrak.h refuses C89 and serves C99 and C++11; retrak.hpp refuses C++11, serves C++14"
    # shellcheck disable=SC2046
    c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$work/cpp_pkg_config" \
        "$work/examples/example.cpp" $(pkg-config --cflags --libs retrak) ||
        fail "the C++ example does not build with pkg-config"
    if [ -x "$work/c_pkg_config" ]; then
        consumer "C, pkg-config" "$work/c_pkg_config" LD_LIBRARY_PATH="$libdir"
    fi
    if [ -x "$work/c_pkg_config_static" ]; then
        consumer "C, pkg-config --static" "$work/c_pkg_config_static"
    fi
    if [ -x "$work/cpp_pkg_config" ]; then
        consumer "C++, pkg-config" "$work/cpp_pkg_config" LD_LIBRARY_PATH="$libdir"
    fi
    if [ -x "$work/c_pkg_config_static" ] && needs_shared "$work/c_pkg_config_static"; then
        fail "the static C build still needs libretrak.so"
    fi
else
    echo "$step: SKIPPED pkg-config: not installed (apt-get install pkg-config)"
fi

# find_package, from the installed CMake package alone; add_subdirectory of the source, where
# GoogleTest is installed, once as a user does and once with the project's tests asked for.
consumer_project tests/library/consumer find_package \
    "the examples do not build with find_package(retrak)" -DCMAKE_PREFIX_PATH="$prefix"
consumer_project tests/library/consumer add_subdirectory \
    "the examples do not build with add_subdirectory of the source" -DRETRAK_SOURCE="$(pwd)"
if [ -f "$work/add_subdirectory/retrak/retrak" ] || [ -d "$work/add_subdirectory/retrak/tests" ]; then
    fail "add_subdirectory built the project's programs or tests unasked"
fi
cmake -S tests/library/consumer -B "$work/add_subdirectory_tests" -DRETRAK_SOURCE="$(pwd)" \
    -DRETRAK_EXAMPLES="$work/examples" -DRETRAK_BUILD_TESTS=ON \
    >"$work/add_subdirectory_tests.log" 2>&1 || {
    cat "$work/add_subdirectory_tests.log"
    fail "add_subdirectory with -DRETRAK_BUILD_TESTS=ON does not configure"
}
# A C-only project (project(x C)) linking retrak::retrak_static by the C compiler, both ways.
consumer_project tests/library/c_consumer c_find_package \
    "a C-only project does not link retrak::retrak_static found by find_package" \
    -DCMAKE_PREFIX_PATH="$prefix"
consumer_project tests/library/c_consumer c_add_subdirectory \
    "a C-only project does not link retrak::retrak_static by add_subdirectory" \
    -DRETRAK_SOURCE="$(pwd)"
for kind in c_find_package c_add_subdirectory; do
    if [ -x "$work/$kind/c_static_example" ] && needs_shared "$work/$kind/c_static_example"; then
        fail "$kind: the static C example needs libretrak.so"
    fi
done

for kind in find_package add_subdirectory c_find_package c_add_subdirectory; do
    for program in c_example cpp_example cpp_static_example c_static_example; do
        if [ -x "$work/$kind/$program" ]; then
            consumer "$program, $kind" "$work/$kind/$program" LD_LIBRARY_PATH="$libdir"
        fi
    done
done

echo "$step: $(($(date +%s) - started)) s"
if [ "$failures" -ne 0 ]; then
    echo "$step: $failures failures"
    exit 1
fi
echo "$step: the installed library serves C, C++ and CMake projects"
