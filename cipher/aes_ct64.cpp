// SPDX-License-Identifier: MIT
// ct64 entry: bitsliced AES in 64-bit words, four blocks a batch, everywhere. Constant-time.
#include <cstdint>

#include "cipher/aes_impl.h"
#include "cipher/ct/entry.h"

namespace kaltor::cipher {

namespace {

bool everywhere() { return true; }

}  // namespace

KALTOR_CT_ENTRY(aesCt64, "ct64", std::uint64_t, everywhere, );

}  // namespace kaltor::cipher
