// SPDX-License-Identifier: MIT
// The key expansion of the armv8 and bitsliced implementations. Constant-time.
//
// The FIPS-197 key expansion (5.2) over the SubWord step each implementation
// brings, and the deciphering schedule of the equivalent inverse cipher (5.3.5)
// over an InvMixColumns step (the AES-NI entries have their own, on
// AESKEYGENASSIST: aes_ni_schedule.cpp). Constant-time when the steps are: only the word
// index chooses what is done.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "cipher/rounds.h"

namespace kaltor::cipher {

// Words of the longest expanded key.
inline constexpr int kKeyWords = 4 * (kMaxRounds + 1);

// A word holds its four bytes with row 0 in the low byte, on either host byte
// order, so RotWord is a rotation right by 8 and Rcon goes into the low byte.
inline std::uint32_t wordOf(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void storeWordOf(std::uint8_t* p, std::uint32_t w) {
  for (int row = 0; row < 4; ++row) p[row] = static_cast<std::uint8_t>(w >> (8 * row));
}

// Expands the keyBits/8 key bytes `k` into the 4 * (keyBits / 32 + 7) words `w`.
// SubWord(x) applies the S-box to each byte of x. The caller wipes `w`.
template <std::uint32_t (*SubWord)(std::uint32_t)>
void expandKey(const std::uint8_t* k, int keyBits, std::uint32_t (&w)[kKeyWords]) {
  const int nk = keyBits / 32;
  const int words = 4 * (nk + 7);
  for (int i = 0; i < nk; ++i) w[i] = wordOf(k + 4 * i);
  std::uint32_t rcon = 1;
  for (int i = nk; i < words; ++i) {
    std::uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = SubWord(std::rotr(t, 8)) ^ rcon;
      rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11b);
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
}

// Writes round keys 0..rounds of the expanded words `w` as 16 bytes each, in
// FIPS-197 byte order, at schedule + 16 r. For `direction` 1 the keys are those
// of the equivalent inverse cipher, last first (round key r at
// schedule + 16 (rounds - r)), and round keys 1..rounds-1 go through InvMix (the
// InvMixColumns of 16 bytes in place).
template <void (*InvMix)(std::uint8_t*)>
void storeRoundKeys(const std::uint32_t (&w)[kKeyWords], int rounds, std::uint8_t direction,
                    std::uint8_t* schedule) {
  for (int r = 0; r <= rounds; ++r) {
    std::uint8_t* key = schedule + 16 * static_cast<std::size_t>(direction == 1 ? rounds - r : r);
    for (int c = 0; c < 4; ++c) storeWordOf(key + 4 * c, w[4 * r + c]);
    if (direction == 1 && r != 0 && r != rounds) InvMix(key);
  }
}

}  // namespace kaltor::cipher
