# SPDX-License-Identifier: MIT
# Cross build for s390x Linux (see cross-linux.cmake).
set(KALTOR_CROSS_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
