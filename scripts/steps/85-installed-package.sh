#!/usr/bin/env bash
# The Debian packages as a user installs them: retrak, libretrak1 and libretrak-dev installed
# together by dpkg -i into this machine, the installed retrak (and retrak-batch, when the
# package has it) run on a song in another folder, `man retrak` read, the documented C example
# built against the installed library by pkg-config (and the C++ one by find_package) and run,
# then the packages purged, leaving no file of them behind. Needs root and dpkg; skips, saying
# so, without them, and when one of the packages is installed already (it is not replaced).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/targets.sh

step=installed-package
if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
    echo "$step: SKIPPED: installing a package needs root and dpkg"
    exit 0
fi
packages=(retrak libretrak1 libretrak-dev)
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
        echo "$step: SKIPPED: a $package package is installed on this machine already; not" \
            "replacing it"
        exit 0
    fi
done
started=$(date +%s)
check=$(pwd)/build/package-check
rm -rf "$check"
mkdir -p "$check"
bash scripts/dist.sh --allow-missing --out "$check/dist" deb >/dev/null
native=$(pwd)/$(target_dir native)
debs=()
for package in "${packages[@]}"; do
    deb=$(find "$check/dist" -name "${package}_*.deb")
    if [ -n "$deb" ]; then
        debs+=("$deb")
    fi
done
if [ ${#debs[@]} -eq 0 ]; then
    echo "$step: SKIPPED: no package was made (dpkg-dev is missing)"
    exit 0
fi

failures=0
fail() {
    echo "$step: FAIL $1"
    failures=$((failures + 1))
}

# What could be left behind: every path of the package, and any path naming retrak where
# packages put files, as they were before the install.
traces() {
    find /usr /etc /opt /var/lib/dpkg/info -xdev -iname '*retrak*' 2>/dev/null | sort
}
traces >"$check/before"

installed=0
purge() {
    if [ "$installed" -eq 1 ]; then
        dpkg --purge "${packages[@]}" >"$check/purge.log" 2>&1 || cat "$check/purge.log"
        installed=0
    fi
}
trap purge EXIT
[ ${#debs[@]} -eq ${#packages[@]} ] || fail "dist made ${#debs[@]} packages, not ${#packages[@]}"
if ! dpkg -i "${debs[@]}" >"$check/install.log" 2>&1; then
    cat "$check/install.log"
    installed=1
    fail "dpkg -i of the packages failed"
    exit 1
fi
installed=1
dpkg-query -L "${packages[@]}" | sort -u >"$check/files"

# A song in a folder of its own, converted from another folder; the output goes beside it
# and is what the native build makes of the song.
mkdir -p "$check/songs" "$check/elsewhere" "$check/native"
"$native/retrak_make_demo" "$check/native/DEMO.MTM"
(cd "$check/native" && "$native/retrak" DEMO.MTM >/dev/null)
for program in $(target_programs native); do
    program=$(basename "$program")
    if ! grep -qxF "/usr/bin/$program" "$check/files"; then
        fail "the package has no /usr/bin/$program"
        continue
    fi
    mkdir -p "$check/songs/$program"
    cp "$check/native/DEMO.MTM" "$check/songs/$program/"
    status=0
    (cd "$check/elsewhere" && "/usr/bin/$program" "../songs/$program/DEMO.MTM") \
        >"$check/$program.console" 2>&1 || status=$?
    [ "$status" -eq 0 ] || {
        cat "$check/$program.console"
        fail "installed $program ended with status $status"
    }
    cmp -s "$check/songs/$program/DEMO.s3m" "$check/native/DEMO.s3m" ||
        fail "installed $program did not write the native build's conversion beside the song"
    [ -z "$(ls -A "$check/elsewhere")" ] || fail "installed $program wrote into the current folder"
    echo "$step: /usr/bin/$program converted ../songs/$program/DEMO.MTM"
done

if command -v man >/dev/null; then
    for program in $(target_programs native); do
        program=$(basename "$program")
        where=$(man -w "$program" 2>&1) || true
        [ "$where" = "/usr/share/man/man1/$program.1.gz" ] ||
            fail "man $program finds \"$where\", not the package's page"
        page=$(MANPAGER=cat MANWIDTH=100 man "$program" 2>&1) || {
            fail "man $program: $page"
            continue
        }
        echo "$page" | grep -q "^NAME" || fail "man $program shows no manual page"
        echo "$page" | grep -qw LICENSE || fail "man $program does not name the licence"
        echo "$step: man $program shows the manual page"
    done
else
    echo "$step: SKIPPED man: no man command (apt-get install man-db)"
fi

# The library as a program of another project finds it: no paths given, the system's own.
mkdir -p "$check/library"
awk '/^```c$/ { on = 1; next } /^```/ { on = 0 } on' docs/library.md >"$check/library/example.c"
awk '/^```cpp$/ { on = 1; next } /^```/ { on = 0 } on' docs/library.md \
    >"$check/library/example.cpp"
if ! command -v pkg-config >/dev/null; then
    echo "$step: SKIPPED the C example: no pkg-config (apt-get install pkg-config)"
else
    # shellcheck disable=SC2046
    if cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$check/library/c_example" \
        "$check/library/example.c" $(pkg-config --cflags --libs retrak) \
        >"$check/library/cc.log" 2>&1; then
        readelf -d "$check/library/c_example" | grep -q 'NEEDED.*\[libretrak.so.1\]' ||
            fail "the C example does not link the installed libretrak.so.1"
        mkdir -p "$check/library/c"
        cp "$check/native/DEMO.MTM" "$check/library/c/"
        "$check/library/c_example" "$check/library/c/DEMO.MTM" >"$check/library/c.console" 2>&1 ||
            fail "the C example built against the packages failed: $(cat "$check/library/c.console")"
        cmp -s "$check/library/c/DEMO.s3m" "$check/native/DEMO.s3m" ||
            fail "the C example built against the packages converts the demo otherwise than retrak"
        echo "$step: the C example, built by pkg-config against the packages, converted the demo"
    else
        cat "$check/library/cc.log"
        fail "the C example does not build by pkg-config against the packages"
    fi
    # The system's own folders: nothing for the compiler to be told.
    cflags=$(pkg-config --cflags retrak)
    [ -z "$cflags" ] || fail "pkg-config --cflags retrak prints \"$cflags\" for the system's folders"
    # shellcheck disable=SC2046
    if cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$check/library/c_static_example" \
        "$check/library/example.c" $(pkg-config --cflags --libs retrak-static) \
        >"$check/library/cc-static.log" 2>&1; then
        ! readelf -d "$check/library/c_static_example" | grep -q 'NEEDED.*libretrak' ||
            fail "the C example linked by retrak-static.pc needs libretrak.so"
        echo "$step: the C example links the installed libretrak.a by retrak-static.pc"
    else
        cat "$check/library/cc-static.log"
        fail "the C example does not build by pkg-config --libs retrak-static"
    fi
fi
if cmake -S tests/library/consumer -B "$check/library/cmake" \
    -DRETRAK_EXAMPLES="$check/library" >"$check/library/cmake.log" 2>&1 &&
    cmake --build "$check/library/cmake" --target cpp_example >>"$check/library/cmake.log" 2>&1; then
    mkdir -p "$check/library/cpp"
    cp "$check/native/DEMO.MTM" "$check/library/cpp/"
    "$check/library/cmake/cpp_example" "$check/library/cpp/DEMO.MTM" >/dev/null 2>&1 ||
        fail "the C++ example built by find_package against the packages failed"
    cmp -s "$check/library/cpp/DEMO.s3m" "$check/native/DEMO.s3m" ||
        fail "the C++ example built by find_package converts the demo otherwise than retrak"
    echo "$step: the C++ example, built by find_package against the packages, converted the demo"
else
    cat "$check/library/cmake.log"
    fail "the C++ example does not build by find_package(retrak) against the packages"
fi

purge
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
        fail "$package is still installed after dpkg --purge"
    fi
done
while IFS= read -r path; do
    # Folders such as /usr/bin belong to other packages too and stay.
    if [ -f "$path" ] || [ -L "$path" ]; then
        fail "$path is left after the package was purged"
    elif [ -d "$path" ] && [ -z "$(ls -A "$path")" ]; then
        fail "the empty folder $path is left after the package was purged"
    fi
done <"$check/files"
traces >"$check/after"
if ! diff "$check/before" "$check/after" >"$check/traces.diff"; then
    fail "paths naming retrak changed across install and purge:"
    cat "$check/traces.diff"
fi

echo "$step: $(($(date +%s) - started)) s"
if [ "$failures" -ne 0 ]; then
    echo "$step: $failures failures"
    exit 1
fi
echo "$step: installed, used and removed without a trace"
