#!/usr/bin/env bash
# The Windows library as the zips carry it (the Windows build's install tree): the documented C
# example built by mingw-w64 against bin/libretrak.dll through lib/libretrak.dll.a, and against
# the static lib/libretrak.a, then run under wine on the demo, which it must convert as the
# Linux retrak does. The DLL must need no DLL beyond Windows' own. The 64-bit build by default;
# x86 as the argument for the 32-bit one. Skips, saying so, without mingw-w64 or wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/targets.sh
source scripts/wine.sh

arch=${1:-x64}
name=windows-$arch
step=windows-library-$arch
case $arch in
x64) triple=x86_64-w64-mingw32 ;;
*) triple=i686-w64-mingw32 ;;
esac
have_compiler "$name" "$step" || exit 0
cc=$(command -v "$triple-gcc-posix" || command -v "$triple-gcc" || true)
if [ -z "$cc" ]; then
    echo "$step: SKIPPED: needs $triple-gcc (it comes with ${target_package[$name]})"
    exit 0
fi
have_wine "$arch" "$step" || exit 0

started=$(date +%s)
work=$(pwd)/build/windows-library-check/$arch
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
    echo "$step: FAIL $1"
    failures=$((failures + 1))
}

build_target native
build_target "$name"
native=$(pwd)/$(target_dir native)
prefix=$work/prefix
cmake --install "$(target_dir "$name")" --prefix "$prefix" --strip >/dev/null
dlls=$("$triple-objdump" -p "$prefix/bin/libretrak.dll" | sed -nE 's/^\s*DLL Name: (.*)$/\1/p' |
    tr 'A-Z' 'a-z' | sort | xargs)
case " $dlls " in
*" libstdc++"* | *" libgcc"* | *" libwinpthread"*)
    fail "libretrak.dll needs the compiler's DLLs: $dlls"
    ;;
esac

awk '/^```c$/ { on = 1; next } /^```/ { on = 0 } on' docs/library.md >"$work/example.c"
# The C runtime's own printf, for %zu (as the project's Windows build).
flags=(-std=c99 -Wall -Wextra -Wpedantic -Werror -D__USE_MINGW_ANSI_STDIO=1 -I"$prefix/include")
mkdir -p "$work/shared" "$work/static"
"$cc" "${flags[@]}" -o "$work/shared/example.exe" "$work/example.c" "$prefix/lib/libretrak.dll.a" ||
    fail "the C example does not build against libretrak.dll"
cp "$prefix/bin/libretrak.dll" "$work/shared/"
"$cc" "${flags[@]}" -static -o "$work/static/example.exe" "$work/example.c" \
    "$prefix/lib/libretrak.a" -lstdc++ ||
    fail "the C example does not build against libretrak.a"

"$native/retrak_make_demo" "$work/DEMO.MTM"
mkdir -p "$work/native"
cp "$work/DEMO.MTM" "$work/native/"
(cd "$work/native" && "$native/retrak" DEMO.MTM >/dev/null)

start_wine "$work"
for kind in shared static; do
    [ -f "$work/$kind/example.exe" ] || continue
    cp "$work/DEMO.MTM" "$work/$kind/"
    if (cd "$work/$kind" && "${wine_env[@]}" "$wine" example.exe DEMO.MTM >console.txt 2>&1); then
        cmp -s "$work/$kind/DEMO.s3m" "$work/native/DEMO.s3m" ||
            fail "$kind: the example's DEMO.s3m is not the Linux retrak's conversion"
        echo "$step: the C example against the $kind library converted the demo under wine"
    else
        cat "$work/$kind/console.txt"
        fail "$kind: the example failed under wine"
    fi
done

echo "$step: $(($(date +%s) - started)) s"
if [ "$failures" -ne 0 ]; then
    echo "$step: $failures failures"
    exit 1
fi
echo "$step: the Windows libraries serve a C program"
