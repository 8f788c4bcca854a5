# Cross-builds the 32-bit Windows executable with Debian's mingw-w64 (package
# g++-mingw-w64-i686-posix):
#   cmake -S . -B build/windows-x86 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(RETRAK_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
