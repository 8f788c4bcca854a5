# Cross-builds the 64-bit Windows executable with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# or simply `make windows`. The result, build/windows/retrak.exe, needs no DLLs beside it.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(RETRAK_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
