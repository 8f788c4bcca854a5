#!/usr/bin/env bash
# make dist, then what a user downloads: every artefact carries the project's version, the
# programs the project builds (retrak, and retrak-batch where the build has it), the manual
# pages, LICENSE, the headers and the libraries; the npm package its module, declarations and
# README; SHA256SUMS matches; the three .debs pass
# lintian without errors or warnings, and retrak depends on nothing beyond the C library; each
# static Linux program converts the demo as the native build does. An artefact whose toolchain
# cannot be installed is skipped, saying so.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/targets.sh

started=$(date +%s)
bash scripts/dist.sh --allow-missing
dist=$(pwd)/build/dist
native=$(pwd)/$(target_dir native)
version=$(native_version)
check=$(pwd)/build/dist-check
rm -rf "$check"
mkdir -p "$check"

failures=0
fail() {
    echo "dist: FAIL $1"
    failures=$((failures + 1))
}

(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
listed=$(awk '{ print $2 }' "$dist/SHA256SUMS" | sort)
present=$(cd "$dist" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | sort)
[ "$listed" = "$present" ] ||
    fail "SHA256SUMS lists $(echo "$listed" | xargs), the folder holds $(echo "$present" | xargs)"

# The demo and its conversion by the native build, to run the shipped programs on.
"$native/retrak_make_demo" "$check/DEMO.MTM"
mkdir "$check/native"
cp "$check/DEMO.MTM" "$check/native/"
(cd "$check/native" && "$native/retrak" DEMO.MTM >/dev/null)

# expect_programs NAME ROOT SUFFIX MAN_SUFFIX: an unpacked install tree holds each program the
# target's build made, and its manual page, showing the project's version.
expect_programs() {
    local name=$1 root=$2 suffix=$3 man_suffix=$4 program page
    for program in $(target_programs "$name"); do
        program=$(basename "$program" "$suffix")
        [ -x "$root/bin/$program$suffix" ] || fail "$name: no program bin/$program$suffix"
        page=$root/share/man/man1/$program.1$man_suffix
        if [ ! -f "$page" ]; then
            fail "$name: no manual page ${page#"$root/"}"
        elif ! zcat -f "$page" | head -1 | grep -qF "\"retrak $version\""; then
            fail "$name: the manual page ${page#"$root/"} does not show version $version"
        fi
    done
}

# expect_library NAME ROOT SUFFIX: the headers, the static library and the shared one (a DLL
# and its import library on Windows), exporting the C interface.
expect_library() {
    local name=$1 root=$2 suffix=$3 file
    local files=(include/retrak.h include/retrak.hpp include/retrak_version.h lib/libretrak.a)
    if [ "$suffix" = .exe ]; then
        files+=(bin/libretrak.dll lib/libretrak.dll.a)
    else
        files+=(lib/libretrak.so.1 lib/libretrak.so lib/pkgconfig/retrak.pc
            lib/cmake/retrak/retrakConfig.cmake)
    fi
    for file in "${files[@]}"; do
        [ -e "$root/$file" ] || fail "$name: no $file"
    done
    # The import library names the DLL (MinGW writes one for each program too).
    if [ "$suffix" = .exe ] && [ -e "$root/lib/libretrak.dll.a" ] &&
        command -v x86_64-w64-mingw32-dlltool >/dev/null &&
        [ "$(x86_64-w64-mingw32-dlltool -I "$root/lib/libretrak.dll.a")" != libretrak.dll ]; then
        fail "$name: lib/libretrak.dll.a is not the import library of libretrak.dll"
    fi
    if [ "$suffix" != .exe ] && [ -e "$root/lib/libretrak.so.1" ] && command -v readelf >/dev/null &&
        ! readelf -d "$root/lib/libretrak.so.1" | grep -q 'Library soname: \[libretrak.so.1\]'; then
        fail "$name: lib/libretrak.so.1 has not the SONAME libretrak.so.1"
    fi
}

archives=0
for name in "${archive_targets[@]}"; do
    top=retrak-$version-$name
    case $name in
    windows-*) archive=$dist/$top.zip suffix=.exe ;;
    *) archive=$dist/$top.tar.gz suffix="" ;;
    esac
    if [ ! -f "$archive" ]; then
        echo "dist: $name: no archive (its toolchain is missing: see above)"
        continue
    fi
    archives=$((archives + 1))
    mkdir "$check/$name"
    case $archive in
    *.zip) (cd "$check/$name" && cmake -E tar xf "$archive") ;;
    *) tar -xzf "$archive" -C "$check/$name" ;;
    esac
    root=$check/$name/$top
    [ -d "$root" ] || {
        fail "$name: the archive has no top folder $top"
        continue
    }
    expect_programs "$name" "$root" "$suffix" ""
    expect_library "$name" "$root" "$suffix"
    cmp -s "$root/share/doc/retrak/LICENSE" LICENSE ||
        fail "$name: no share/doc/retrak/LICENSE, or not the project's"
    # The documents at the top, on Windows as text with its line ends, the manuals too.
    if [ "$suffix" = .exe ]; then
        for file in README.txt LICENSE.txt CHANGELOG.txt retrak.txt retrak-batch.txt; do
            if [ ! -s "$root/$file" ]; then
                fail "$name: no $file at the top"
            elif grep -qv $'\r$' "$root/$file" || grep -q $'\x1b\|\x08' "$root/$file"; then
                fail "$name: $file has lines without CRLF, or terminal escapes"
            fi
        done
        tr -d '\r' <"$root/LICENSE.txt" | cmp -s - LICENSE || fail "$name: LICENSE.txt is not LICENSE"
        grep -q "^NAME" "$root/retrak.txt" || fail "$name: retrak.txt is not the manual page"
    else
        for file in README.md LICENSE CHANGELOG.md; do
            cmp -s "$root/$file" "$file" || fail "$name: no $file at the top, or not the project's"
        done
    fi
    if ! command -v file >/dev/null; then
        echo "dist: $name: no file(1) (apt-get install file): the programs' kind is not checked"
    elif [ "$suffix" = .exe ]; then
        file -b "$root/bin/retrak.exe" | grep -q '^PE32' ||
            fail "$name: retrak.exe is not a Windows program"
    else
        file -b "$root/bin/retrak" | grep -q 'statically linked' ||
            fail "$name: bin/retrak is not statically linked"
    fi
    [ "$suffix" = .exe ] && continue
    runner=()
    if [ -n "${target_emulator[$name]}" ]; then
        if ! command -v "${target_emulator[$name]}" >/dev/null; then
            echo "dist: $name: no ${target_emulator[$name]} (qemu-user): its program is not run"
            continue
        fi
        runner=("${target_emulator[$name]}")
    fi
    mkdir "$check/$name/run"
    cp "$check/DEMO.MTM" "$check/$name/run/"
    (cd "$check/$name/run" && "${runner[@]}" "$root/bin/retrak" DEMO.MTM >/dev/null) ||
        fail "$name: bin/retrak failed on the demo"
    cmp -s "$check/$name/run/DEMO.s3m" "$check/native/DEMO.s3m" ||
        fail "$name: bin/retrak's conversion of the demo differs from the native build's"
done

# The npm package: the module, its declarations and README, under the project's version.
npm_package=$dist/retrak-$version.tgz
if [ -f "$npm_package" ]; then
    mkdir "$check/npm"
    tar -xzf "$npm_package" -C "$check/npm"
    for file in package.json index.js index.d.ts retrak_wasm.js README.md LICENSE; do
        [ -f "$check/npm/package/$file" ] || fail "npm: the package has no $file"
    done
    grep -qF "\"version\": \"$version\"" "$check/npm/package/package.json" ||
        fail "npm: package.json does not carry version $version"
else
    echo "dist: no npm package (emscripten or npm is missing: see above)"
fi

arch=$(dpkg --print-architecture 2>/dev/null || echo none)
deb=$dist/retrak_${version}_$arch.deb
if [ -f "$deb" ]; then
    for package in retrak libretrak1 libretrak-dev; do
        file=$dist/${package}_${version}_$arch.deb
        if [ ! -f "$file" ]; then
            fail "deb: no ${package}_${version}_$arch.deb"
            continue
        fi
        [ "$(dpkg-deb -f "$file" Package)" = "$package" ] || fail "deb: not package $package"
        [ "$(dpkg-deb -f "$file" Version)" = "$version" ] || fail "deb: $package not version $version"
        dpkg-deb -x "$file" "$check/deb"
        copyright=$check/deb/usr/share/doc/$package/copyright
        # The copyright file carries the licence: every line of LICENSE, indented.
        if [ ! -f "$copyright" ]; then
            fail "deb: $package has no copyright file"
        else
            while IFS= read -r line; do
                [ -z "$line" ] && continue
                grep -qxF " $line" "$copyright" ||
                    fail "deb: $package's copyright lacks the licence's \"$line\""
            done <LICENSE
        fi
        # The changelog: an entry for each version of CHANGELOG.md, this one first.
        changes=$(gzip -dc "$check/deb/usr/share/doc/$package/changelog.gz" 2>/dev/null || true)
        [ "$(head -n 1 <<<"$changes")" = "retrak ($version) unstable; urgency=medium" ] ||
            fail "deb: $package's changelog does not begin with version $version"
        entries=$(grep -c '^retrak (' <<<"$changes" || true)
        [ "$entries" -eq "$(grep -c '^## [0-9]' CHANGELOG.md)" ] ||
            fail "deb: $package's changelog has $entries entries, CHANGELOG.md more"
        grep -q '^  \* ' <<<"$changes" || fail "deb: $package's changelog lists no change"
    done
    # The C library, and libopenmpt for retrak-batch --verify when the build had it.
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "$depends" | grep -qxE 'libc6( \(>= [0-9.]+\))?(, libopenmpt0( \(>= [0-9.~a-z+-]+\))?)?' ||
        fail "deb: depends on \"$depends\", not on the C library (and libopenmpt) alone"
    if pkg-config --exists libopenmpt 2>/dev/null; then
        echo "$depends" | grep -q 'libopenmpt0' ||
            fail "deb: retrak-batch was built with libopenmpt, yet the package does not depend on it"
    fi
    expect_programs native "$check/deb/usr" "" .gz
    [ -f "$check/deb/usr/share/doc/retrak/README.md" ] || fail "deb: no README.md"
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
    for file in include/retrak.h include/retrak.hpp "lib/$multiarch/libretrak.so.1" \
        "lib/$multiarch/libretrak.so" "lib/$multiarch/libretrak.a" \
        "lib/$multiarch/pkgconfig/retrak.pc" "lib/$multiarch/pkgconfig/retrak-static.pc" \
        "lib/$multiarch/cmake/retrak/retrakConfig.cmake"; do
        [ -e "$check/deb/usr/$file" ] || fail "deb: no /usr/$file in the packages"
    done
    dev_depends=$(dpkg-deb -f "$dist/libretrak-dev_${version}_$arch.deb" Depends 2>/dev/null || true)
    [ "$dev_depends" = "libretrak1 (= $version)" ] ||
        fail "deb: libretrak-dev depends on \"$dev_depends\", not on libretrak1 (= $version)"
    if command -v lintian >/dev/null; then
        if lintian --fail-on error,warning "$dist"/*_"${version}_$arch.deb" \
            >"$check/lintian.log" 2>&1; then
            grep -v '^running with root' "$check/lintian.log" || true
            echo "dist: lintian found no errors or warnings"
        else
            cat "$check/lintian.log"
            fail "deb: lintian found errors or warnings"
        fi
    else
        echo "dist: SKIPPED lintian: not installed (apt-get install lintian)"
    fi
else
    echo "dist: no .deb (dpkg-dev is missing: see above)"
fi

echo "dist: $archives archives checked, $(($(date +%s) - started)) s"
if [ "$failures" -ne 0 ]; then
    echo "dist: $failures failures"
    exit 1
fi
echo "dist: the release artefacts are complete"
