# Shared by the mingw-w64 toolchain files, which set RETRAK_MINGW_PREFIX and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_CXX_COMPILER NAMES ${RETRAK_MINGW_PREFIX}-g++-posix ${RETRAK_MINGW_PREFIX}-g++
             REQUIRED)
# The C interface's tests are C: without this the host's cc would be taken for the target's.
find_program(CMAKE_C_COMPILER NAMES ${RETRAK_MINGW_PREFIX}-gcc-posix ${RETRAK_MINGW_PREFIX}-gcc
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${RETRAK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RETRAK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the C++ runtime and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The same for libretrak.dll, which then needs no DLL beyond the system's.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
