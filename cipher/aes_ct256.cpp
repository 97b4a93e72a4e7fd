// SPDX-License-Identifier: MIT
// ct256 entry: bitsliced AES on AVX2, sixteen blocks a batch, x86-64. Constant-time.
#include <cstdint>

#include "cipher/aes_impl.h"

#if defined(__x86_64__)

#include "cipher/ct/entry.h"

namespace kaltor::cipher {

namespace {

// Four 64-bit lanes in one AVX2 register. The vectors live only inside the
// entry's batch functions, which alone are built for AVX2: passing 32-byte
// vectors between functions built without it would change the calling
// convention.
typedef std::uint64_t Lanes4 __attribute__((vector_size(32)));

bool avx2() { return __builtin_cpu_supports("avx2"); }

}  // namespace

KALTOR_CT_ENTRY(aesCt256, "ct256", Lanes4, avx2, __attribute__((target("avx2"))));

}  // namespace kaltor::cipher

#else  // not x86-64

const kaltor::cipher::AesImpl kaltor::cipher::aesCt256 =
    kaltor::cipher::absentImpl("ct256", kaltor::cipher::AesKind::bitsliced, 16);

#endif
