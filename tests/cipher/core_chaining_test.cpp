// SPDX-License-Identifier: MIT
// Monte Carlo style chaining: each output is the next input, and after every
// hundred steps the key takes in output bytes and is scheduled afresh, so that
// a single wrong bit anywhere, or round keys kept from an earlier key, spreads
// into the final value. Each AES implementation and the reference AES (OpenSSL's,
// or the table core in a build without it) walk the same chain.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/cipher/core_keys.h"
#include "tests/support/bytes.h"
#include "tests/support/cores.h"
#include "tests/support/reference_aes.h"
#include "tests/support/skips.h"

namespace coretest {
namespace {

using testsupport::AesMode;
using testsupport::referenceAes;
using testsupport::toHex;

constexpr int kOuterRounds = 10;
constexpr int kInnerSteps = 100;

// One step of the chain on `data` in place. In CBC the IV then becomes the last
// block in chaining order: the last ciphertext block when enciphering, the last
// input (ciphertext) block when deciphering.
void coreStep(Op op, const CoreKeys& keys, std::uint8_t iv[16], std::vector<std::uint8_t>& data) {
  const std::size_t blocks = data.size() / 16;
  std::uint8_t lastInput[16];
  std::memcpy(lastInput, data.data() + data.size() - 16, 16);
  ASSERT_TRUE(runOp(op, keys, iv, data.data(), data.data(), blocks)) << opName(op);
  if (op == Op::EncryptCbc) std::memcpy(iv, data.data() + data.size() - 16, 16);
  if (op == Op::DecryptCbc) std::memcpy(iv, lastInput, 16);
}

void referenceStep(Op op, const std::uint8_t* keyBytes, int keyBits, std::uint8_t iv[16],
                   std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(data.size());
  const bool encrypt = op == Op::EncryptBlock || op == Op::EncryptEcb || op == Op::EncryptCbc;
  const AesMode mode = op == Op::EncryptCbc || op == Op::DecryptCbc ? AesMode::CBC : AesMode::ECB;
  ASSERT_TRUE(
      referenceAes(mode, keyBits, encrypt, keyBytes, iv, data.data(), data.size(), out.data()))
      << testsupport::referenceName() << " failed";
  if (op == Op::EncryptCbc) std::memcpy(iv, out.data() + out.size() - 16, 16);
  if (op == Op::DecryptCbc) std::memcpy(iv, data.data() + data.size() - 16, 16);
  data = out;
}

// Key bytes take in the leading data bytes (repeated when the data is shorter
// than the key), as the AESAVS Monte Carlo test folds output into the next key.
void foldIntoKey(std::uint8_t keyBytes[32], int keyBits, const std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(keyBits / 8); ++i)
    keyBytes[i] ^= data[i % data.size()];
}

struct Chain {
  std::vector<std::uint8_t> data;
  std::uint8_t iv[16];
  std::uint8_t keyBytes[32];
};

Chain startChain(std::size_t blocks, int seed) {
  Chain chain;
  chain.data.resize(16 * blocks);
  for (std::size_t i = 0; i < chain.data.size(); ++i)
    chain.data[i] = static_cast<std::uint8_t>(i * 37 + static_cast<std::size_t>(seed));
  for (int i = 0; i < 16; ++i) chain.iv[i] = static_cast<std::uint8_t>(200 - i * seed);
  for (int i = 0; i < 32; ++i) chain.keyBytes[i] = static_cast<std::uint8_t>(i * 11 + seed);
  return chain;
}

class CoreChaining : public testing::TestWithParam<std::string> {};

TEST_P(CoreChaining, ThousandStepsMatchTheReference) {
  if (GetParam() == testsupport::referenceName())
    KALTOR_SKIP(testsupport::Lack::kBuild)
        << "the " << GetParam() << " core is the reference in this build";
  const Op ops[] = {Op::EncryptBlock, Op::DecryptBlock, Op::EncryptEcb,
                    Op::DecryptEcb,   Op::EncryptCbc,   Op::DecryptCbc};
  // 23 blocks: one 16-block wide run, then 4 + 1 + 1 + 1; or 8 + 8 + 4 + 1 + 1 + 1.
  constexpr std::size_t kBlocks = 23;
  for (const int keyBits : {128, 192, 256}) {
    for (const Op op : ops) {
      SCOPED_TRACE(testing::Message() << opName(op) << ", " << keyBits << "-bit key");
      const bool single = op == Op::EncryptBlock || op == Op::DecryptBlock;
      Chain ours = startChain(single ? 1 : kBlocks, keyBits);
      Chain theirs = ours;
      for (int outer = 0; outer < kOuterRounds; ++outer) {
        CoreKeys keys;
        ASSERT_TRUE(makeCoreKeys(GetParam(), ours.keyBytes, keyBits, keys));
        for (int step = 0; step < kInnerSteps; ++step) {
          ASSERT_NO_FATAL_FAILURE(coreStep(op, keys, ours.iv, ours.data));
          ASSERT_NO_FATAL_FAILURE(
              referenceStep(op, theirs.keyBytes, keyBits, theirs.iv, theirs.data));
        }
        ASSERT_EQ(toHex(ours.data.data(), ours.data.size()),
                  toHex(theirs.data.data(), theirs.data.size()))
            << "after " << (outer + 1) * kInnerSteps << " steps";
        foldIntoKey(ours.keyBytes, keyBits, ours.data);
        foldIntoKey(theirs.keyBytes, keyBits, theirs.data);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cores, CoreChaining, testing::ValuesIn(testsupport::runnableCores()),
                         testsupport::coreTestName);

}  // namespace
}  // namespace coretest
