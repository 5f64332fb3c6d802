# Cross-building the 64-bit ARM Linux program with Debian's cross compiler.
#
# The program is linked statically, as on x86-64, so it runs under qemu-user
# with no ARM libraries installed; the tests run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest puts this in front of every test command that names a target. The
# ARM libraries' folder is given for any test linked dynamically.
find_program(VLAKNA_QEMU qemu-aarch64)
if(VLAKNA_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VLAKNA_QEMU} -L /usr/${_triple})
endif()
