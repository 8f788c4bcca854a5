#!/usr/bin/env bash
# make dist: the release artefacts, each made from `cmake --install` of its build, so they carry
# everything the project installs (the programs, their manual pages, the headers and libraries,
# LICENSE and the docs):
#   retrak_VERSION_ARCH.deb                  Debian packages of the native build: the
#   libretrak1_VERSION_ARCH.deb              programs, the shared library, and what
#   libretrak-dev_VERSION_ARCH.deb           building against it takes
#   retrak-VERSION-linux-ARCH.tar.gz         static Linux programs: x86_64, i686, aarch64
#   retrak-VERSION-windows-ARCH.zip          Windows programs: x64, x86
#   retrak-VERSION.tgz                       npm package: the converter in WebAssembly
#   SHA256SUMS
# The version is the project's, from CMakeLists.txt.
#
#   scripts/dist.sh [--allow-missing] [--out DIR] [ARTEFACT...]
# ARTEFACT is deb, npm or a target name (linux-x86_64, ...); all of them when none is named.
# --allow-missing skips, saying so, an artefact whose toolchain is not installed, instead of
# failing. DIR (default build/dist) is emptied first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/targets.sh

allow_missing=0
out=build/dist
wanted=()
while [ $# -gt 0 ]; do
    case $1 in
    --allow-missing) allow_missing=1 ;;
    --out)
        out=$2
        shift
        ;;
    *) wanted+=("$1") ;;
    esac
    shift
done
if [ ${#wanted[@]} -eq 0 ]; then
    wanted=(deb "${archive_targets[@]}" npm)
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "${out:?}"/*
stage=$(pwd)/build/dist-stage
rm -rf "$stage"
mkdir -p "$stage"
umask 022

build_target native
version=$(native_version)
[ -n "$version" ] || {
    echo "dist: no version in the native build" >&2
    exit 1
}
# Archive times are the last commit's, so the same source gives the same archives.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH=$epoch

missing=()
skip() {
    echo "dist: SKIPPED $1: $2"
    missing+=("$1")
}

# install_target NAME DESTDIR PREFIX: the build's install rules, programs stripped.
install_target() {
    DESTDIR=$2 cmake --install "$(target_dir "$1")" --prefix "$3" --strip >/dev/null
}

# crlf FILE...: Windows' line ends, for its editors and viewers.
crlf() {
    sed -i 's/\r*$/\r/' "$@"
}

# The documents at the top of an archive, where one looks first: README, LICENSE, CHANGELOG.
# In a Windows zip as text files with Windows' line ends, the manual pages among them.
top_documents() {
    local name=$1 root=$2 page
    case $name in
    windows-*)
        cp README.md "$root/README.txt"
        cp LICENSE "$root/LICENSE.txt"
        cp CHANGELOG.md "$root/CHANGELOG.txt"
        for page in "$root"/share/man/man1/*.1; do
            # Plain text: no overstriking, no escape sequences.
            groff -man -Tutf8 -P-cbou "$page" >"$root/$(basename "$page" .1).txt"
        done
        crlf "$root"/*.txt
        find "$root/share/doc" -type f -name '*.md' -exec sed -i 's/\r*$/\r/' {} +
        ;;
    *)
        cp README.md LICENSE CHANGELOG.md "$root/"
        ;;
    esac
}

# The archives: one top folder named after the release, its install tree inside.
make_archive() {
    local name=$1 top="retrak-$version-$1"
    install_target "$name" "" "$stage/$top"
    top_documents "$name" "$stage/$top"
    find "$stage/$top" -exec touch -h -d "@$epoch" {} +
    case $name in
    windows-*)
        (cd "$stage" && cmake -E tar cf "$out/$top.zip" --format=zip "$top")
        ;;
    *)
        tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -C "$stage" \
            -cf - "$top" | gzip -9n >"$out/$top.tar.gz"
        ;;
    esac
    echo "dist: $top"
}

# deb_docs PACKAGE ROOT: the copyright file (the licence) and the changelog every Debian
# package carries.
deb_docs() {
    local doc=$2/usr/share/doc/$1
    mkdir -p "$doc"
    {
        echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
        echo "Upstream-Name: retrak"
        echo
        echo "Files: *"
        echo "Copyright: 2026 The ReTrak developers"
        echo "License: Expat"
        sed -e 's/^$/./' -e 's/^/ /' LICENSE
    } >"$doc/copyright"
    debian_changelog | gzip -9n >"$doc/changelog.gz"
}

# CHANGELOG.md in Debian's changelog format: an entry per version with its items, dated by
# its heading ("## 1.1.0 - 2026-12-31"); the version being made must be there.
debian_changelog() {
    grep -qE "^## $version - [0-9]{4}-[0-9]{2}-[0-9]{2}\$" CHANGELOG.md || {
        echo "dist: CHANGELOG.md has no entry \"## $version - DATE\"" >&2
        exit 1
    }
    awk -v maintainer="$maintainer" '
        # An item as Debian lays it out: "  * " and then lines of at most 78 columns.
        function print_item(    words, count, i, line) {
            if (item == "") return
            count = split(item, words, " ")
            line = "  *"
            for (i = 1; i <= count; i++) {
                if (length(line) + 1 + length(words[i]) > 78) {
                    print line
                    line = "   "
                }
                line = line " " words[i]
            }
            print line
            item = ""
        }
        function close_entry(    command, stamp) {
            if (entry == "") return
            print_item()
            command = "date -u -R -d \"" day " 12:00\""
            command | getline stamp
            close(command)
            print ""
            print " -- " maintainer "  " stamp
            print ""
        }
        /^## [0-9]/ {
            close_entry()
            entry = $2
            day = $4
            print "retrak (" entry ") unstable; urgency=medium"
            print ""
            next
        }
        entry == "" { next }
        /^- / { print_item(); item = substr($0, 3); next }
        /^  / && item != "" { sub(/^ +/, ""); item = item " " $0; next }
        END { close_entry() }
    ' CHANGELOG.md
}

# deb_control PACKAGE ROOT SECTION DEPENDS: the control file's common fields; the description
# follows on standard input.
deb_control() {
    local size
    size=$(du -sk --apparent-size "$2/usr" | cut -f1)
    {
        echo "Package: $1"
        echo "Source: retrak"
        echo "Version: $version"
        echo "Architecture: $arch"
        echo "Maintainer: $maintainer"
        echo "Installed-Size: $size"
        [ -n "$4" ] && echo "Depends: $4"
        case $1 in lib*) echo "Multi-Arch: same" ;; esac
        echo "Section: $3"
        echo "Priority: optional"
        cat
    } >"$2/DEBIAN/control"
}

# deb_build PACKAGE ROOT: checksums, Debian's modes and the release's times, then the archive.
deb_build() {
    local root=$2
    (cd "$root" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' |
        xargs md5sum) >"$root/DEBIAN/md5sums"
    find "$root" -type d -exec chmod 0755 {} +
    find "$root" -type f -exec chmod 0644 {} +
    if [ -d "$root/usr/bin" ]; then
        chmod 0755 "$root"/usr/bin/*
    fi
    find "$root" -exec touch -h -d "@$epoch" {} +
    dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${1}_${version}_$arch.deb" >/dev/null
    echo "dist: ${1}_${version}_$arch.deb"
}

# The Debian packages, assembled from the native build's install tree the way Debian's tools
# lay them out: retrak (the programs), libretrak1 (the shared library, with its shlibs and
# symbols files) and libretrak-dev (headers, static library, pkg-config and CMake files);
# manual pages compressed, the licence as the copyright file, a changelog, the dependencies as
# dpkg-shlibdeps finds them.
make_deb() {
    local tree work binary depends programs="" has_batch=0 multiarch
    local programs_root lib_root dev_root
    arch=$(dpkg --print-architecture)
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
    maintainer=${RETRAK_MAINTAINER:-The ReTrak developers <retrak@example.org>}
    tree=$stage/deb/tree
    work=$stage/deb/work
    programs_root=$stage/deb/retrak
    lib_root=$stage/deb/libretrak1
    dev_root=$stage/deb/libretrak-dev
    mkdir -p "$work/debian" "$programs_root/DEBIAN" "$lib_root/DEBIAN" "$dev_root/DEBIAN"
    install_target native "$tree" /usr
    local libdir=usr/lib/$multiarch
    [ -f "$tree/$libdir/libretrak.so.1" ] || {
        echo "dist: the native build installs no $libdir/libretrak.so.1" >&2
        exit 1
    }

    # libretrak1: the shared library alone.
    mkdir -p "$lib_root/$libdir"
    mv "$tree/$libdir"/libretrak.so.1* "$lib_root/$libdir/"
    # libretrak-dev: what building against it takes, and the library's documentation.
    mkdir -p "$dev_root/$libdir" "$dev_root/usr/share/doc/libretrak-dev"
    mv "$tree/usr/include" "$dev_root/usr/"
    mv "$tree/$libdir"/* "$dev_root/$libdir/"
    rmdir "$tree/$libdir" "$tree/usr/lib"
    mv "$tree/usr/share/doc/retrak/library.md" "$dev_root/usr/share/doc/libretrak-dev/"
    # retrak: the rest, the programs and their pages.
    mv "$tree/usr" "$programs_root/"

    find "$programs_root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
    rm -f "$programs_root/usr/share/doc/retrak/LICENSE"
    deb_docs retrak "$programs_root"
    deb_docs libretrak1 "$lib_root"
    deb_docs libretrak-dev "$dev_root"

    for binary in "$programs_root"/usr/bin/*; do
        programs+=" -e$binary"
        [ "$(basename "$binary")" = retrak-batch ] && has_batch=1
    done
    printf 'Source: retrak\n\nPackage: retrak\nArchitecture: any\n\nPackage: libretrak1\nArchitecture: any\n' \
        >"$work/debian/control"
    # shellcheck disable=SC2086
    depends=$(cd "$work" && dpkg-shlibdeps -O $programs 2>/dev/null |
        sed -n 's/^shlibs:Depends=//p')
    {
        echo "Description: convert MTM tracker modules into S3M modules"
        echo " retrak reads one song in the MTM (MultiTracker) module format and writes"
        echo " the same song as an S3M (Scream Tracker 3) module, with every MTM effect"
        echo " translated into its S3M command. The -r switch shrinks samples longer"
        echo " than 64000 bytes for players that cannot take them."
        if [ "$has_batch" = 1 ]; then
            echo " ."
            echo " retrak-batch converts whole folder trees of songs in one run."
        fi
    } | deb_control retrak "$programs_root" sound "$depends"

    # The library's dependencies, its shlibs and symbols files (checked against the recorded
    # symbols: a symbol gone or added fails here), and the ldconfig trigger.
    depends=$(cd "$work" && dpkg-shlibdeps -O "$lib_root/$libdir/libretrak.so.1" \
        2>/dev/null | sed -n 's/^shlibs:Depends=//p')
    echo "libretrak 1 libretrak1 (>= $version)" >"$lib_root/DEBIAN/shlibs"
    local recorded
    recorded=$(pwd)/scripts/debian/libretrak1.symbols
    (cd "$work" && dpkg-gensymbols -q -plibretrak1 -v"$version" -c4 -I"$recorded" \
        -e"$lib_root/$libdir/libretrak.so.1" \
        -O"$lib_root/DEBIAN/symbols") || {
        echo "dist: libretrak.so.1 exports other symbols than scripts/debian/libretrak1.symbols" >&2
        exit 1
    }
    echo "activate-noawait ldconfig" >"$lib_root/DEBIAN/triggers"
    {
        echo "Description: convert MTM tracker modules into S3M modules (shared library)"
        echo " The converter of retrak as a library with a C interface: it reads one song"
        echo " in the MTM (MultiTracker) module format, from a file or from memory, and"
        echo " writes the same song as an S3M (Scream Tracker 3) module."
        echo " ."
        echo " This package holds the shared library."
    } | deb_control libretrak1 "$lib_root" libs "$depends"
    {
        echo "Description: convert MTM tracker modules into S3M modules (development files)"
        echo " The converter of retrak as a library with a C interface: it reads one song"
        echo " in the MTM (MultiTracker) module format, from a file or from memory, and"
        echo " writes the same song as an S3M (Scream Tracker 3) module."
        echo " ."
        echo " This package holds the C and C++ headers, the static library, and the"
        echo " pkg-config and CMake files."
    } | deb_control libretrak-dev "$dev_root" libdevel "libretrak1 (= $version)"

    deb_build retrak "$programs_root"
    deb_build libretrak1 "$lib_root"
    deb_build libretrak-dev "$dev_root"
}

# The npm package: the WebAssembly build's ES module, packed by npm (which needs no network
# for a package without dependencies).
make_npm() {
    local dir=build/targets/npm tarball
    NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} emcmake cmake -S . -B "$dir" \
        -DCMAKE_BUILD_TYPE=Release -DRETRAK_WERROR=ON -DRETRAK_BUILD_TESTS=OFF \
        -DRETRAK_BUILD_BENCH=OFF -DRETRAK_NPM_DIR="$(pwd)/$dir/npm" >/dev/null
    NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} cmake --build "$dir" -j "$(jobs)" \
        --target retrak_npm >/dev/null
    find "$dir/npm" -exec touch -h -d "@$epoch" {} +
    tarball=$(cd "$dir/npm" && npm pack --offline --silent --pack-destination "$out")
    [ "$tarball" = "retrak-$version.tgz" ] || {
        echo "dist: npm pack wrote \"$tarball\", not retrak-$version.tgz" >&2
        exit 1
    }
    echo "dist: $tarball"
}

for artefact in "${wanted[@]}"; do
    if [ "$artefact" = npm ]; then
        if ! command -v emcmake >/dev/null || ! command -v npm >/dev/null; then
            skip npm "needs emscripten and npm (apt-get install emscripten; npm comes with Node.js)"
            continue
        fi
        make_npm
    elif [ "$artefact" = deb ]; then
        if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
            skip deb "needs dpkg-dev (apt-get install dpkg-dev)"
            continue
        fi
        make_deb
    elif [ -n "${target_compiler[$artefact]+set}" ]; then
        if ! command -v "${target_compiler[$artefact]}" >/dev/null; then
            skip "$artefact" \
                "needs ${target_package[$artefact]} (apt-get install ${target_package[$artefact]})"
            continue
        fi
        build_target "$artefact"
        make_archive "$artefact"
    else
        echo "dist: no artefact $artefact (deb, npm, ${archive_targets[*]})" >&2
        exit 2
    fi
done

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | sort |
    xargs -r sha256sum >SHA256SUMS)
echo "dist: $out/SHA256SUMS"
if [ ${#missing[@]} -ne 0 ] && [ "$allow_missing" -eq 0 ]; then
    echo "dist: not made: ${missing[*]}" >&2
    exit 1
fi
