# Cross-builds for big-endian 32-bit PowerPC Linux (package g++-powerpc-linux-gnu); run the
# result under qemu-ppc:
#   cmake -S . -B build/linux-powerpc -DCMAKE_TOOLCHAIN_FILE=cmake/linux-powerpc.cmake -DRETRAK_STATIC=ON
# (-DRETRAK_STATIC=ON links everything in, as the release tarballs are: no sysroot at run time).
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(RETRAK_CROSS_TRIPLE powerpc-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
