#!/usr/bin/env bash
# make dist: the release artefacts, each made from `cmake --install` of its build, so they carry
# everything the project installs (the programs, their manual pages, LICENSE and the docs):
#   retrak_VERSION_ARCH.deb                  Debian package of the native build
#   retrak-VERSION-linux-ARCH.tar.gz         static Linux programs: x86_64, i686, aarch64
#   retrak-VERSION-windows-ARCH.zip          Windows programs: x64, x86
#   SHA256SUMS
# The version is the project's, from CMakeLists.txt.
#
#   scripts/dist.sh [--allow-missing] [--out DIR] [ARTEFACT...]
# ARTEFACT is deb or a target name (linux-x86_64, ...); all of them when none is named.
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
    wanted=(deb "${archive_targets[@]}")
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

# The archives: one top folder named after the release, its install tree inside.
make_archive() {
    local name=$1 top="retrak-$version-$1"
    install_target "$name" "" "$stage/$top"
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

# The Debian package, assembled from the native build's install tree the way Debian's tools
# lay one out: manual pages compressed, the licence as the copyright file, a changelog, the
# C library dependency as dpkg-shlibdeps finds it.
make_deb() {
    local arch root work binary depends programs="" size has_batch=0
    arch=$(dpkg --print-architecture)
    root=$stage/deb/root
    work=$stage/deb/work
    mkdir -p "$root/DEBIAN" "$work/debian"
    install_target native "$root" /usr
    local doc=$root/usr/share/doc/retrak
    find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
    rm -f "$doc/LICENSE"
    {
        echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
        echo "Upstream-Name: retrak"
        echo
        echo "Files: *"
        echo "Copyright: 2026 The ReTrak developers"
        echo "License: Expat"
        sed -e 's/^$/./' -e 's/^/ /' LICENSE
    } >"$doc/copyright"
    local maintainer=${RETRAK_MAINTAINER:-The ReTrak developers <retrak@example.org>}
    {
        echo "retrak ($version) unstable; urgency=medium"
        echo
        echo "  * Release $version."
        echo
        echo " -- $maintainer  $(date -u -R -d "@$epoch")"
    } | gzip -9n >"$doc/changelog.gz"

    for binary in "$root"/usr/bin/*; do
        programs+=" -e$binary"
        [ "$(basename "$binary")" = retrak-batch ] && has_batch=1
    done
    printf 'Source: retrak\n\nPackage: retrak\nArchitecture: any\n' >"$work/debian/control"
    # shellcheck disable=SC2086
    depends=$(cd "$work" && dpkg-shlibdeps -O $programs 2>/dev/null |
        sed -n 's/^shlibs:Depends=//p')
    size=$(du -sk --apparent-size "$root/usr" | cut -f1)
    {
        echo "Package: retrak"
        echo "Version: $version"
        echo "Architecture: $arch"
        echo "Maintainer: $maintainer"
        echo "Installed-Size: $size"
        [ -n "$depends" ] && echo "Depends: $depends"
        echo "Section: sound"
        echo "Priority: optional"
        echo "Description: convert MTM tracker modules into S3M modules"
        echo " retrak reads one song in the MTM (MultiTracker) module format and writes"
        echo " the same song as an S3M (Scream Tracker 3) module, with every MTM effect"
        echo " translated into its S3M command. The -r switch shrinks samples longer"
        echo " than 64000 bytes for players that cannot take them."
        if [ "$has_batch" = 1 ]; then
            echo " ."
            echo " retrak-batch converts whole folder trees of songs in one run."
        fi
    } >"$root/DEBIAN/control"
    (cd "$root" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' |
        xargs md5sum) >"$root/DEBIAN/md5sums"
    find "$root" -type d -exec chmod 0755 {} +
    find "$root" -type f -exec chmod 0644 {} +
    chmod 0755 "$root"/usr/bin/*
    find "$root" -exec touch -h -d "@$epoch" {} +
    dpkg-deb --root-owner-group -Zxz --build "$root" "$out/retrak_${version}_$arch.deb" \
        >/dev/null
    echo "dist: retrak_${version}_$arch.deb"
}

for artefact in "${wanted[@]}"; do
    if [ "$artefact" = deb ]; then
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
        echo "dist: no artefact $artefact (deb, ${archive_targets[*]})" >&2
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
