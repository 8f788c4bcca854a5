# Cross-builds for 64-bit ARM Linux (package g++-aarch64-linux-gnu); run the result under
# qemu-aarch64:
#   cmake -S . -B build/linux-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-aarch64.cmake -DRETRAK_STATIC=ON
# (-DRETRAK_STATIC=ON links everything in, as the release tarballs are: no sysroot at run time).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RETRAK_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
