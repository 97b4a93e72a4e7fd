// SPDX-License-Identifier: MIT
// Declassification points for the constant-time check; nothing in the product.
//
// A build with KALTOR_CT_CHECK (never the product) runs under Valgrind's memcheck with the
// secret bytes marked undefined, so that any branch or address that depends on
// them is reported. A value that may steer a branch although it comes from a
// secret (a validity flag, the length of a text) is marked defined here, right
// before the branch. Without KALTOR_CT_CHECK this is nothing.
#pragma once

#include <cstddef>

#if KALTOR_CT_CHECK
#include <valgrind/memcheck.h>
#endif

namespace kaltor::cipher {

inline void declassify([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t size) {
#if KALTOR_CT_CHECK
  VALGRIND_MAKE_MEM_DEFINED(data, size);
#endif
}

}  // namespace kaltor::cipher
