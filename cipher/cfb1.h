// SPDX-License-Identifier: MIT
// CFB-1 over any AES implementation's forward transform. Constant-time when it is.
//
// One AES call per bit: enciphering makes them one after the other, since each
// takes the ciphertext bit before it; deciphering, where every AES input is a
// window of the ciphertext already at hand, makes them many at a time through
// the implementation's ECB. The contracts of the AesImpl pointers (aes_impl.h):
// `schedule` made for enciphering by `impl`, `in` and `out` the same area or
// apart, `iv` unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/aes_impl.h"

namespace kaltor::cipher {

void cfb1Encrypt(const AesImpl& impl, const std::uint8_t* schedule, int rounds,
                 const std::uint8_t iv[16], const std::uint8_t* in, std::uint8_t* out,
                 std::size_t blocks);

void cfb1Decrypt(const AesImpl& impl, const std::uint8_t* schedule, int rounds,
                 const std::uint8_t iv[16], const std::uint8_t* in, std::uint8_t* out,
                 std::size_t blocks);

}  // namespace kaltor::cipher
