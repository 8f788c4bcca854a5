# Shared by the Linux cross toolchain files, which set RETRAK_CROSS_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first. Debian's cross compilers keep the target's headers and
# libraries under /usr/TRIPLE.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${RETRAK_CROSS_TRIPLE}-g++ REQUIRED)
# The C interface's tests are C: without this the host's cc would be taken for the target's.
find_program(CMAKE_C_COMPILER NAMES ${RETRAK_CROSS_TRIPLE}-gcc REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${RETRAK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
