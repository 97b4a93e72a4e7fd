// SPDX-License-Identifier: MIT
// The bitsliced AES rounds on one batch of planes, both ways. Constant-time.
//
// The steps depend on the round count only. ShiftRows is never done in the rounds (fixslicing,
// Adomnicai and Peyrin, 2020): after k rounds the state is stored in the frame of k pending
// ShiftRows, which MixColumns and the round keys (laid out for their round by the key schedule)
// take into account, and one fix-up at the end brings the block back.
#pragma once

#include "cipher/ct/linear.h"
#include "cipher/ct/planes.h"
#include "cipher/ct/sbox.h"

namespace kaltor::cipher::ct {

// Bitsliced round keys: round r is eight 64-bit planes at byte 64r (one lane,
// all four blocks alike), so (rounds + 1) * 64 bytes.
inline constexpr std::size_t kRoundKeyBytes = 64;

template <class W>
KALTOR_CT_INLINE void addRoundKey(W q[8], const std::uint8_t* schedule, int round) {
  const std::uint8_t* key = schedule + kRoundKeyBytes * static_cast<std::size_t>(round);
  KALTOR_CT_UNROLL
  for (int b = 0; b < 8; ++b) {
    // One load per plane: a copy of the whole round key to the stack first
    // would make each plane wait for a store to be forwarded.
    std::uint64_t k = 0;
    std::memcpy(&k, key + 8 * b, 8);
    q[b] ^= k;
  }
}

// Round r's key was laid out for frame -r, so round r's MixColumns works in
// frame r. The S-box's 0x63 comes with round keys 1 to `rounds`: MixColumns
// keeps a state of equal bytes as it is (2 ^ 3 ^ 1 ^ 1 = 1).
template <class W>
KALTOR_CT_INLINE void encryptBatch(const std::uint8_t* schedule, int rounds, W q[8]) {
  addRoundKey(q, schedule, 0);
  for (int r = 1; r < rounds; ++r) {
    subBytes<false>(q);
    switch (r & 3) {
      case 0:
        mixColumns<0>(q);
        break;
      case 1:
        mixColumns<1>(q);
        break;
      case 2:
        mixColumns<2>(q);
        break;
      default:
        mixColumns<3>(q);
        break;
    }
    addRoundKey(q, schedule, r);
  }
  subBytes<false>(q);
  addRoundKey(q, schedule, rounds);
  if ((rounds & 3) == 2) shiftRowsTwice(q);
}

// The inverse cipher in its direct order (FIPS-197 5.3), on the round keys as
// the expansion gives them: each InvShiftRows skipped moves the frame one back,
// and round key r was laid out for rounds - r of them. Round keys `rounds` to 1
// bring the 0x63 the inverse S-box takes off first; InvMixColumns keeps it
// (14 ^ 11 ^ 13 ^ 9 = 1).
template <class W>
KALTOR_CT_INLINE void decryptBatch(const std::uint8_t* schedule, int rounds, W q[8]) {
  addRoundKey(q, schedule, rounds);
  invSubBytes<false>(q);
  for (int r = rounds - 1; r > 0; --r) {
    addRoundKey(q, schedule, r);
    switch ((r - rounds) & 3) {
      case 0:
        invMixColumns<0>(q);
        break;
      case 1:
        invMixColumns<1>(q);
        break;
      case 2:
        invMixColumns<2>(q);
        break;
      default:
        invMixColumns<3>(q);
        break;
    }
    invSubBytes<false>(q);
  }
  addRoundKey(q, schedule, 0);
  if ((rounds & 3) == 2) shiftRowsTwice(q);
}

template <bool Decrypt, class W>
KALTOR_CT_INLINE void runBatch(const std::uint8_t* schedule, int rounds, W q[8]) {
  if constexpr (Decrypt) {
    decryptBatch(schedule, rounds, q);
  } else {
    encryptBatch(schedule, rounds, q);
  }
}

}  // namespace kaltor::cipher::ct
