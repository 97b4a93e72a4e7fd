// Every core path against OpenSSL on random keys and data: ECB and CBC in both
// directions, block counts that reach every tail of the 16/8/4/1-block runs,
// separate buffers and in place, with guard bytes around the output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/cores/core_paths.h"
#include "tests/cores/openssl_oracle.h"
#include "tests/cores/test_bytes.h"

namespace coretest {
namespace {

constexpr std::size_t kGuard = 32;
constexpr std::uint8_t kGuardByte = 0xa5;

// Block counts: all of 1..40 (every combination of tails), then every sixth up to
// 95 (all odd), and 100.
std::vector<std::size_t> blockCounts() {
  std::vector<std::size_t> counts;
  for (std::size_t n = 1; n <= 40; ++n) counts.push_back(n);
  for (std::size_t n = 41; n <= 99; n += 6) counts.push_back(n);
  counts.push_back(100);
  return counts;
}

enum class Op { EncryptEcb, DecryptEcb, EncryptCbc, DecryptCbc };

const char* opName(Op op) {
  switch (op) {
    case Op::EncryptEcb:
      return "ECB encipher";
    case Op::DecryptEcb:
      return "ECB decipher";
    case Op::EncryptCbc:
      return "CBC encipher";
    case Op::DecryptCbc:
      return "CBC decipher";
  }
  return "?";
}

void runPath(const CorePath& path, Op op, const TestKey& key, const std::uint8_t* iv,
             const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  switch (op) {
    case Op::EncryptEcb:
      return path.encryptEcb(key.encrypt, in, out, blocks);
    case Op::DecryptEcb:
      return path.decryptEcb(key.decrypt, in, out, blocks);
    case Op::EncryptCbc:
      return path.encryptCbc(key.encrypt, iv, in, out, blocks);
    case Op::DecryptCbc:
      return path.decryptCbc(key.decrypt, iv, in, out, blocks);
  }
}

class CoreAgreement : public testing::TestWithParam<CorePath> {
 protected:
  void SetUp() override {
    if (!GetParam().available) GTEST_SKIP() << GetParam().name << " cannot run on this CPU";
  }
};

TEST_P(CoreAgreement, MultiBlockRunsMatchOpenSsl) {
  const CorePath& path = GetParam();
  std::mt19937_64 rng(20240611);
  for (const int keyBits : {128, 192, 256}) {
    for (const std::size_t blocks : blockCounts()) {
      const auto keyBytes = randomBytes(rng, 32);
      const auto iv = randomBytes(rng, 16);
      // Exactly sized, so that a read past the end trips AddressSanitizer.
      const auto input = randomBytes(rng, 16 * blocks);
      TestKey key;
      makeTestKey(keyBytes.data(), keyBits, key);
      for (const Op op : {Op::EncryptEcb, Op::DecryptEcb, Op::EncryptCbc, Op::DecryptCbc}) {
        const bool encrypt = op == Op::EncryptEcb || op == Op::EncryptCbc;
        const Mode mode = op == Op::EncryptEcb || op == Op::DecryptEcb ? Mode::ECB : Mode::CBC;
        std::vector<std::uint8_t> expected(16 * blocks);
        opensslRun(mode, encrypt, keyBytes.data(), keyBits, iv.data(), input.data(),
                   expected.data(), blocks);
        for (const bool inPlace : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << opName(op) << ", " << keyBits << "-bit key " << hex(keyBytes.data(), 32)
                       << ", " << blocks << " blocks, " << (inPlace ? "in place" : "separate"));
          std::vector<std::uint8_t> buffer(kGuard + 16 * blocks + kGuard, kGuardByte);
          std::uint8_t* out = buffer.data() + kGuard;
          const std::uint8_t* in = input.data();
          if (inPlace) in = static_cast<const std::uint8_t*>(std::memcpy(out, in, 16 * blocks));
          runPath(path, op, key, iv.data(), in, out, blocks);
          EXPECT_EQ(hex(out, 16 * blocks), hex(expected.data(), 16 * blocks));
          for (std::size_t i = 0; i < kGuard; ++i) {
            ASSERT_EQ(buffer[i], kGuardByte) << "written before the output, offset " << i;
            ASSERT_EQ(buffer[kGuard + 16 * blocks + i], kGuardByte)
                << "written past the output, offset " << i;
          }
        }
      }
    }
  }
}

TEST_P(CoreAgreement, SingleBlockMatchesOpenSslAndWorksInPlace) {
  const CorePath& path = GetParam();
  std::mt19937_64 rng(77);
  for (const int keyBits : {128, 192, 256}) {
    for (int trial = 0; trial < 20; ++trial) {
      const auto keyBytes = randomBytes(rng, 32);
      const auto block = randomBytes(rng, 16);
      TestKey key;
      makeTestKey(keyBytes.data(), keyBits, key);
      std::uint8_t expected[16];
      opensslRun(Mode::ECB, true, keyBytes.data(), keyBits, nullptr, block.data(), expected, 1);
      SCOPED_TRACE(testing::Message() << keyBits << "-bit key " << hex(keyBytes.data(), 32)
                                      << ", block " << hex(block.data(), 16));

      std::uint8_t buffer[kGuard + 16 + kGuard];
      std::memset(buffer, kGuardByte, sizeof buffer);
      path.encryptBlock(key.encrypt, block.data(), buffer + kGuard);
      EXPECT_EQ(hex(buffer + kGuard, 16), hex(expected, 16));
      for (std::size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(buffer[i], kGuardByte);
        ASSERT_EQ(buffer[kGuard + 16 + i], kGuardByte);
      }

      std::uint8_t same[16];
      std::memcpy(same, block.data(), 16);
      path.encryptBlock(key.encrypt, same, same);
      EXPECT_EQ(hex(same, 16), hex(expected, 16)) << "in place";
    }
  }
}

// Zero blocks leave the output untouched, on every path.
TEST_P(CoreAgreement, NoBlocksWritesNothing) {
  const CorePath& path = GetParam();
  const std::uint8_t keyBytes[32] = {1, 2, 3};
  const std::uint8_t iv[16] = {};
  TestKey key;
  makeTestKey(keyBytes, 256, key);
  std::uint8_t in[16] = {};
  std::uint8_t out[16];
  for (const Op op : {Op::EncryptEcb, Op::DecryptEcb, Op::EncryptCbc, Op::DecryptCbc}) {
    std::memset(out, kGuardByte, sizeof out);
    runPath(path, op, key, iv, in, out, 0);
    EXPECT_EQ(hex(out, 16), "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5") << opName(op);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CoreAgreement, testing::ValuesIn(corePaths()), pathName);

}  // namespace
}  // namespace coretest
