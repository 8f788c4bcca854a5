# Cross-builds for 32-bit x86 Linux (package g++-i686-linux-gnu); the result runs natively on
# x86-64:
#   cmake -S . -B build/linux-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake -DRETRAK_STATIC=ON
# (-DRETRAK_STATIC=ON links everything in, as the release tarballs are: no sysroot at run time).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(RETRAK_CROSS_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
