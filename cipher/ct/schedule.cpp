// SPDX-License-Identifier: MIT
// The bitsliced entries' key schedule, as bit planes. Constant-time.
#include "cipher/ct/schedule.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/ct/planes.h"
#include "cipher/ct/rounds.h"
#include "cipher/ct/sbox.h"
#include "cipher/key_expansion.h"
#include "cipher/wipe.h"

namespace kaltor::cipher::ct {

namespace {

// SubWord through the bitsliced S-box: row i of the word is position i of
// each plane, the other positions are idle.
std::uint32_t subWord(std::uint32_t w) {
  std::uint64_t q[8] = {};
  for (int b = 0; b < 8; ++b)
    for (int i = 0; i < 4; ++i) q[b] |= static_cast<std::uint64_t>((w >> (8 * i + b)) & 1) << i;
  subBytes(q);
  std::uint32_t t = 0;
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 8; ++b) t |= static_cast<std::uint32_t>((q[b] >> i) & 1) << (8 * i + b);
  wipe(q, sizeof q);
  return t;
}

}  // namespace

void scheduleKey(const std::uint8_t* k, int keyBits, std::uint8_t direction,
                 std::uint8_t* schedule) {
  const int rounds = roundsFor(keyBits);
  std::uint32_t w[kKeyWords] = {};
  expandKey<subWord>(k, keyBits, w);

  // Round key r goes in the frame its round works in: enciphering, r pending
  // ShiftRows backwards; deciphering, rounds - r forwards. Row `row` moves by
  // `shift` * row columns; four copies make the four blocks of a lane. Every
  // round key but the first also carries the S-box's 0x63 for the rounds.
  alignas(64) std::uint8_t copies[64];
  std::uint64_t q[8];
  for (int r = 0; r <= rounds; ++r) {
    const int shift = direction == 0 ? (-r) & 3 : (rounds - r) & 3;
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) {
        const std::uint32_t word = w[4 * r + ((c + shift * row) & 3)];
        const auto byte = static_cast<std::uint8_t>((word >> (8 * row)) ^ (r == 0 ? 0 : 0x63));
        for (int j = 0; j < 4; ++j) copies[16 * j + 4 * c + row] = byte;
      }
    loadBatch(copies, q);
    std::memcpy(schedule + kRoundKeyBytes * static_cast<std::size_t>(r), q, sizeof q);
  }
  wipe(w, sizeof w);
  wipe(copies, sizeof copies);
  wipe(q, sizeof q);
}

}  // namespace kaltor::cipher::ct
