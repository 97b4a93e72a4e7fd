# SPDX-License-Identifier: MIT
# Cross build for aarch64 Linux (see cross-linux.cmake).
set(KALTOR_CROSS_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
