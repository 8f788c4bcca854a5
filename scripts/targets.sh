# The builds the project ships and checks, one directory each under build/targets/. Sourced by
# the cross-build steps and by make dist, so the programs checked are the programs shipped.

# NAME: toolchain file ("" for the machine's own compiler), compiler, Debian package with it.
declare -A target_toolchain=(
    [native]="" [linux-x86_64]=""
    [linux-i686]=cmake/linux-i686.cmake
    [linux-powerpc]=cmake/linux-powerpc.cmake
    [linux-aarch64]=cmake/linux-aarch64.cmake
    [windows-x64]=cmake/mingw-w64-x86_64.cmake
    [windows-x86]=cmake/mingw-w64-i686.cmake
)
declare -A target_compiler=(
    [native]=g++ [linux-x86_64]=g++
    [linux-i686]=i686-linux-gnu-g++
    [linux-powerpc]=powerpc-linux-gnu-g++
    [linux-aarch64]=aarch64-linux-gnu-g++
    [windows-x64]=x86_64-w64-mingw32-g++-posix
    [windows-x86]=i686-w64-mingw32-g++-posix
)
declare -A target_package=(
    [native]=g++ [linux-x86_64]=g++
    [linux-i686]=g++-i686-linux-gnu
    [linux-powerpc]=g++-powerpc-linux-gnu
    [linux-aarch64]=g++-aarch64-linux-gnu
    [windows-x64]=g++-mingw-w64-x86-64-posix
    [windows-x86]=g++-mingw-w64-i686-posix
)

# What runs a Linux target's programs on this machine: qemu for another processor, nothing
# where the kernel runs them itself (static programs need no sysroot under qemu).
declare -A target_emulator=(
    [native]="" [linux-x86_64]="" [linux-i686]=""
    [linux-powerpc]=qemu-ppc
    [linux-aarch64]=qemu-aarch64
)

# The targets make dist ships an archive of (the native build goes into the .deb).
archive_targets=(linux-x86_64 linux-i686 linux-aarch64 windows-x64 windows-x86)

target_dir() { echo "build/targets/$1"; }

# The programs a target ships, as built: retrak, and retrak-batch once the project has it.
target_programs() {
    local dir program suffix=""
    dir=$(target_dir "$1")
    case $1 in windows-*) suffix=.exe ;; esac
    for program in retrak retrak-batch; do
        if [ -f "$dir/$program$suffix" ]; then
            echo "$dir/$program$suffix"
        fi
    done
}

# build_target NAME: configures and builds it (Release, warnings as errors). The native build
# links the C library dynamically, as a Debian package should; the other Linux builds are
# fully static, so they run on any Linux of their processor and under qemu without a sysroot.
build_target() {
    local name=$1 dir toolchain
    dir=$(target_dir "$name")
    toolchain=${target_toolchain[$name]}
    local options=(-DCMAKE_BUILD_TYPE=Release -DRETRAK_WERROR=ON -DRETRAK_BUILD_TESTS=OFF
        -DRETRAK_BUILD_BENCH=OFF)
    if [ -n "$toolchain" ]; then
        options+=(--no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$toolchain")
    fi
    case $name in linux-*) options+=(-DRETRAK_STATIC=ON) ;; esac
    # The .deb's prefix, which puts the libraries in Debian's multiarch folder; its retrak
    # takes the system's C library.
    if [ "$name" = native ]; then
        options+=(-DCMAKE_INSTALL_PREFIX=/usr -DRETRAK_STATIC_RETRAK=OFF)
    fi
    cmake -S . -B "$dir" "${options[@]}" >/dev/null
    cmake --build "$dir" -j "$(jobs)" >/dev/null
}

# The project's version, as the native build (built first) carries it.
native_version() {
    sed -nE 's/^#define RETRAK_VERSION "(.*)"$/\1/p' "$(target_dir native)/generated/retrak_version.h"
}

# Says why a target's step skips, when its compiler is missing, and returns 1 then.
have_compiler() {
    local name=$1 step=$2
    if ! command -v "${target_compiler[$name]}" >/dev/null; then
        echo "$step: SKIPPED: needs ${target_package[$name]} (as root, make test installs it;" \
            "or: apt-get install ${target_package[$name]})"
        return 1
    fi
}
