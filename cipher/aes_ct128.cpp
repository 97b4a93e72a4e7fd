// SPDX-License-Identifier: MIT
// ct128 entry: bitsliced AES on SSE2 or NEON, eight blocks a batch. Constant-time.
#include <cstdint>

#include "cipher/aes_impl.h"

// Where every CPU of the architecture has a 128-bit vector unit. Elsewhere the
// compiler would split the vectors into scalar halves, which ct64 does better.
#if defined(__x86_64__) || defined(__aarch64__)

#include "cipher/ct/entry.h"

namespace kaltor::cipher {

namespace {

typedef std::uint64_t Lanes2 __attribute__((vector_size(16)));

bool everywhere() { return true; }

}  // namespace

KALTOR_CT_ENTRY(aesCt128, "ct128", Lanes2, everywhere, );

}  // namespace kaltor::cipher

#else

const kaltor::cipher::AesImpl kaltor::cipher::aesCt128 =
    kaltor::cipher::absentImpl("ct128", kaltor::cipher::AesKind::bitsliced, 8);

#endif
