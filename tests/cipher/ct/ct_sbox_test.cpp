// SPDX-License-Identifier: MIT
// The bitsliced S-box circuit and its inverse on all 256 bytes, in every
// position of the planes, against the table core's tables (themselves checked
// against GF(2^8) arithmetic).
#include <gtest/gtest.h>

#include <cstdint>

#include "cipher/aes_tables.h"
#include "cipher/ct/planes.h"
#include "cipher/ct/sbox.h"

namespace {

// Byte x + position (mod 256) at each of the 64 positions, so that every
// position sees every byte over the 256 rounds.
void planesOf(unsigned x, std::uint64_t q[8]) {
  for (int b = 0; b < 8; ++b) {
    q[b] = 0;
    for (unsigned p = 0; p < 64; ++p) q[b] |= static_cast<std::uint64_t>(((x + p) >> b) & 1) << p;
  }
}

unsigned byteAt(const std::uint64_t q[8], unsigned p) {
  unsigned v = 0;
  for (int b = 0; b < 8; ++b) v |= static_cast<unsigned>((q[b] >> p) & 1) << b;
  return v;
}

TEST(BitslicedSbox, MatchesTheTablesOnEveryByteAndPosition) {
  for (unsigned x = 0; x < 256; ++x) {
    std::uint64_t q[8];
    planesOf(x, q);
    kaltor::cipher::ct::subBytes(q);
    for (unsigned p = 0; p < 64; ++p) {
      const unsigned in = (x + p) & 0xff;
      ASSERT_EQ(byteAt(q, p), kaltor::cipher::sbox[in])
          << "S-box of " << in << " at position " << p;
    }
    planesOf(x, q);
    kaltor::cipher::ct::invSubBytes(q);
    for (unsigned p = 0; p < 64; ++p) {
      const unsigned in = (x + p) & 0xff;
      ASSERT_EQ(byteAt(q, p), kaltor::cipher::invSbox[in])
          << "inverse of " << in << " at position " << p;
    }
  }
}

TEST(BitslicedLayout, PlanesRoundTripAndPutEachBitWhereTheRoundsExpectIt) {
  std::uint8_t blocks[64];
  for (int i = 0; i < 64; ++i) blocks[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::uint64_t q[8];
  kaltor::cipher::ct::loadBatch(blocks, q);
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned r = 0; r < 4; ++r)
      for (unsigned c = 0; c < 4; ++c)
        ASSERT_EQ(byteAt(q, 16 * r + 4 * c + j), blocks[16 * j + 4 * c + r])
            << "block " << j << " row " << r << " column " << c;
  std::uint8_t back[64];
  kaltor::cipher::ct::storeBatch(q, back);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(back[i], blocks[i]) << "byte " << i;
}

}  // namespace
