// SPDX-License-Identifier: MIT
#include "tool/format/filler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The expected numbers were computed apart from the product code:
//   python3 -c "
//   s=SEED
//   for _ in range(8): s=(s*214013+2531011)%2**32; print((s>>16)&0x7fff)"
// The sequence for seed 1 (41, 18467, 6334, 26500, ...) is also the one long
// published for this generator.
TEST(Filler, DrawsFollowTheGeneratorFromTheSeed) {
  const struct {
    std::uint32_t seed;
    std::vector<int> draws;
  } cases[] = {
      {1, {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358}},
      {1700000000, {28462, 1027, 22663, 25444, 9533, 1366, 19789, 28945}},
  };
  for (const auto& c : cases) {
    kaltor::seedFiller(c.seed);
    std::vector<int> got;
    for (std::size_t i = 0; i < c.draws.size(); ++i) got.push_back(kaltor::drawFiller());
    EXPECT_EQ(got, c.draws) << "seed " << c.seed;
  }
}

// Values: (d1>>7)<<24 | (d2>>7)<<16 | (d3>>7)<<8 | (d4>>7), as signed 32 bits.
// Seed 1: 41>>7=0x00, 18467>>7=0x90, 6334>>7=0x31, 26500>>7=0xCF -> 0x009031CF.
TEST(Filler, ValuesTakeTheTopEightBitsOfFourDraws) {
  const struct {
    std::uint32_t seed;
    std::int32_t values[3];
  } cases[] = {
      {1, {9449935, -1787143707, -759223077}},
      {0, {3974419, 1163674108, 1374629339}},
      {1700000000, {-569855546, 1242208994, 1784821938}},
      {0xFFFFFFFFu, {15211095, -197318381, -803262757}},
  };
  for (const auto& c : cases) {
    kaltor::seedFiller(c.seed);
    EXPECT_EQ(kaltor::fillerValue(), c.values[0]) << "seed " << c.seed;
    EXPECT_EQ(kaltor::fillerValue(), c.values[1]) << "seed " << c.seed;
    EXPECT_EQ(kaltor::fillerValue(), c.values[2]) << "seed " << c.seed;
  }
}

}  // namespace
