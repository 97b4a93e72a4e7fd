# SPDX-License-Identifier: MIT
# Shared body of the cross toolchain files: Debian's cross compiler for
# KALTOR_CROSS_ARCH (set by the including file), programs run under qemu-user.
# Executables are linked statically against the cross toolchain's own C library,
# so qemu needs no target root file system and no multiarch packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KALTOR_CROSS_ARCH})

set(CMAKE_C_COMPILER ${KALTOR_CROSS_ARCH}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${KALTOR_CROSS_ARCH}-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Test programs run through this, and the test helpers put it in front of every
# program they start.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${KALTOR_CROSS_ARCH})

set(CMAKE_FIND_ROOT_PATH /usr/${KALTOR_CROSS_ARCH}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
