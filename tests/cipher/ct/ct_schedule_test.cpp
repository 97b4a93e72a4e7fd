// SPDX-License-Identifier: MIT
// The constant-time entries' key schedule stays inside the key record's round-key
// area for every key size and direction (its bitsliced round keys take 64 bytes
// each, 960 for 14 rounds). Their results against OpenSSL are in tests/cipher,
// which runs every implementation.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cipher/aes_impl.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/skips.h"

namespace {

using testsupport::GuardedBuffer;
using testsupport::kGuardByte;

class CtSchedule : public testing::TestWithParam<const kaltor::cipher::AesImpl*> {};

TEST_P(CtSchedule, FitsTheKeyRecordArea) {
  const kaltor::cipher::AesImpl& impl = *GetParam();
  if (!impl.runnable())
    KALTOR_SKIP(testsupport::Lack::kHardware) << impl.name << " cannot run on this CPU";
  const std::uint8_t key[32] = {1, 2, 3};
  for (const int keyBits : {128, 192, 256}) {
    for (const std::uint8_t direction : {0, 1}) {
      GuardedBuffer area(std::vector<std::uint8_t>(kaltor::cipher::kScheduleBytes, kGuardByte));
      impl.scheduleKey(key, keyBits, direction, area.data());
      EXPECT_EQ(area.damage(), "") << keyBits << " bits, direction " << int{direction};
    }
  }
}

std::string implName(const testing::TestParamInfo<const kaltor::cipher::AesImpl*>& info) {
  return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(Ct, CtSchedule,
                         testing::Values(&kaltor::cipher::aesCt64, &kaltor::cipher::aesCt128,
                                         &kaltor::cipher::aesCt256),
                         implName);

}  // namespace
