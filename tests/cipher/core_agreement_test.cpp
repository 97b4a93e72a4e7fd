// SPDX-License-Identifier: MIT
// Every AES implementation this CPU can run against the reference AES (OpenSSL's,
// or the table core in a build without it) on random keys and data: single blocks, ECB and CBC in
// both directions, block counts that reach every tail of the 16/8/4/1-block runs, separate buffers
// and in place, with guard bytes around the output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/cipher/core_keys.h"
#include "tests/support/bytes.h"
#include "tests/support/cores.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/reference_aes.h"
#include "tests/support/skips.h"

namespace coretest {
namespace {

using testsupport::AesMode;
using testsupport::GuardedBuffer;
using testsupport::kGuardByte;
using testsupport::randomBytes;
using testsupport::referenceAes;
using testsupport::toHex;

// Block counts: all of 1..40 (every combination of tails), then every sixth up to
// 95 (all odd), and 100.
std::vector<std::size_t> blockCounts() {
  std::vector<std::size_t> counts;
  for (std::size_t n = 1; n <= 40; ++n) counts.push_back(n);
  for (std::size_t n = 41; n <= 99; n += 6) counts.push_back(n);
  counts.push_back(100);
  return counts;
}

constexpr Op kOps[] = {Op::EncryptBlock, Op::DecryptBlock, Op::EncryptEcb,
                       Op::DecryptEcb,   Op::EncryptCbc,   Op::DecryptCbc};

class CoreAgreement : public testing::TestWithParam<std::string> {};

TEST_P(CoreAgreement, RunsMatchTheReferenceSeparateAndInPlace) {
  if (GetParam() == testsupport::referenceName())
    KALTOR_SKIP(testsupport::Lack::kBuild)
        << "the " << GetParam() << " core is the reference in this build";
  std::mt19937_64 rng(20240611);
  for (const int keyBits : {128, 192, 256}) {
    for (const std::size_t blocks : blockCounts()) {
      const auto keyBytes = randomBytes(rng, 32);
      const auto iv = randomBytes(rng, 16);
      // Exactly sized, so that a read past the end trips AddressSanitizer.
      const auto input = randomBytes(rng, 16 * blocks);
      CoreKeys keys;
      ASSERT_TRUE(makeCoreKeys(GetParam(), keyBytes.data(), keyBits, keys));
      for (const Op op : kOps) {
        const bool encrypt = op == Op::EncryptBlock || op == Op::EncryptEcb || op == Op::EncryptCbc;
        const AesMode mode =
            op == Op::EncryptCbc || op == Op::DecryptCbc ? AesMode::CBC : AesMode::ECB;
        std::vector<std::uint8_t> expected(16 * blocks);
        ASSERT_TRUE(referenceAes(mode, keyBits, encrypt, keyBytes.data(), iv.data(), input.data(),
                                 16 * blocks, expected.data()))
            << testsupport::referenceName() << " failed";
        for (const bool inPlace : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << opName(op) << ", " << keyBits << "-bit key " << toHex(keyBytes.data(), 32)
                       << ", " << blocks << " blocks, " << (inPlace ? "in place" : "separate"));
          GuardedBuffer buffer(std::vector<std::uint8_t>(16 * blocks, kGuardByte));
          std::uint8_t* out = buffer.data();
          const std::uint8_t* in = input.data();
          if (inPlace) in = static_cast<const std::uint8_t*>(std::memcpy(out, in, 16 * blocks));
          ASSERT_TRUE(runOp(op, keys, iv.data(), in, out, blocks));
          EXPECT_EQ(toHex(out, 16 * blocks), toHex(expected.data(), 16 * blocks));
          ASSERT_EQ(buffer.damage(), "");
        }
      }
    }
  }
}

// Zero blocks leave the output untouched.
TEST_P(CoreAgreement, NoBlocksWritesNothing) {
  const std::uint8_t keyBytes[32] = {1, 2, 3};
  const std::uint8_t iv[16] = {};
  CoreKeys keys;
  ASSERT_TRUE(makeCoreKeys(GetParam(), keyBytes, 256, keys));
  std::uint8_t in[16] = {};
  std::uint8_t out[16];
  for (const Op op : kOps) {
    std::memset(out, kGuardByte, sizeof out);
    ASSERT_TRUE(runOp(op, keys, iv, in, out, 0));
    EXPECT_EQ(toHex(out, 16), "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5") << opName(op);
  }
}

INSTANTIATE_TEST_SUITE_P(Cores, CoreAgreement, testing::ValuesIn(testsupport::runnableCores()),
                         testsupport::coreTestName);

}  // namespace
}  // namespace coretest
