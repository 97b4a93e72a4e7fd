// Every core path against OpenSSL on random keys and data: ECB and CBC in both
// directions, block counts that reach every tail of the 16/8/4/1-block runs,
// separate buffers and in place, with guard bytes around the output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/cores/core_paths.h"
#include "tests/support/bytes.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/openssl_aes.h"

namespace coretest {
namespace {

using testsupport::AesMode;
using testsupport::GuardedBuffer;
using testsupport::kGuardByte;
using testsupport::opensslAes;
using testsupport::randomBytes;
using testsupport::toHex;

// Block counts: all of 1..40 (every combination of tails), then every sixth up to
// 95 (all odd), and 100.
std::vector<std::size_t> blockCounts() {
  std::vector<std::size_t> counts;
  for (std::size_t n = 1; n <= 40; ++n) counts.push_back(n);
  for (std::size_t n = 41; n <= 99; n += 6) counts.push_back(n);
  // The only even count above 40: 100 = 6 * 16 + 4, a long run that ends on the 4-block step with
  // no single blocks after it.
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

// Deciphering takes key.decrypt, the converted round keys, and enciphering takes key.encrypt. The
// IV is ignored in ECB. `in` may equal `out`, which the in-place cases rely on.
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

class CoreAgreement : public AvailablePathTest {};

// For each key length and block count, one random key, IV and input serve all four operations.
// OpenSSL gives the expected bytes once per operation, and the path must then match them from
// separate buffers and in place.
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
      // Fills the round keys of both directions and sets roundCount for keyBits, so it has to come
      // before the path calls that use this key.
      makeTestKey(keyBytes.data(), keyBits, key);
      for (const Op op : {Op::EncryptEcb, Op::DecryptEcb, Op::EncryptCbc, Op::DecryptCbc}) {
        const bool encrypt = op == Op::EncryptEcb || op == Op::EncryptCbc;
        const AesMode mode =
            op == Op::EncryptEcb || op == Op::DecryptEcb ? AesMode::ECB : AesMode::CBC;
        std::vector<std::uint8_t> expected(16 * blocks);
        // Computed from `input`, which no run below writes to, so one answer serves both buffer
        // arrangements.
        ASSERT_TRUE(opensslAes(mode, keyBits, encrypt, keyBytes.data(), iv.data(), input.data(),
                               16 * blocks, expected.data()))
            << "OpenSSL failed";
        for (const bool inPlace : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << opName(op) << ", " << keyBits << "-bit key " << toHex(keyBytes.data(), 32)
                       << ", " << blocks << " blocks, " << (inPlace ? "in place" : "separate"));
          // With the output filled with the guard byte, a block the path skipped shows up as a5
          // bytes in the comparison.
          GuardedBuffer buffer(std::vector<std::uint8_t>(16 * blocks, kGuardByte));
          std::uint8_t* out = buffer.data();
          const std::uint8_t* in = input.data();
          // memcpy returns its destination, so `in` now points at the copy inside the guarded
          // buffer and equals `out`; `input` itself stays intact for the next operation.
          if (inPlace) in = static_cast<const std::uint8_t*>(std::memcpy(out, in, 16 * blocks));
          runPath(path, op, key, iv.data(), in, out, blocks);
          EXPECT_EQ(toHex(out, 16 * blocks), toHex(expected.data(), 16 * blocks));
          // A wrong result lets the remaining cases run, but damage to the guard bytes ends the
          // test here.
          ASSERT_EQ(buffer.damage(), "");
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
      // ECB over one block is the bare block cipher, so it can check encryptBlock; it needs no IV,
      // hence the null.
      ASSERT_TRUE(opensslAes(AesMode::ECB, keyBits, true, keyBytes.data(), nullptr, block.data(),
                             16, expected))
          << "OpenSSL failed";
      SCOPED_TRACE(testing::Message() << keyBits << "-bit key " << toHex(keyBytes.data(), 32)
                                      << ", block " << toHex(block.data(), 16));

      GuardedBuffer buffer(std::vector<std::uint8_t>(16, kGuardByte));
      path.encryptBlock(key.encrypt, block.data(), buffer.data());
      EXPECT_EQ(toHex(buffer.contents()), toHex(expected, 16));
      ASSERT_EQ(buffer.damage(), "");

      // Input and output share one address here: a path that stored part of the result before it
      // had read the whole block would differ from `expected`.
      std::uint8_t same[16];
      std::memcpy(same, block.data(), 16);
      path.encryptBlock(key.encrypt, same, same);
      EXPECT_EQ(toHex(same, 16), toHex(expected, 16)) << "in place";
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
    // Refilled for each operation, so a stray write is reported under the operation that made it.
    std::memset(out, kGuardByte, sizeof out);
    runPath(path, op, key, iv, in, out, 0);
    EXPECT_EQ(toHex(out, 16), "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5") << opName(op);
  }
}

// Paths this CPU cannot run are instantiated too, and skip themselves in SetUp.
INSTANTIATE_TEST_SUITE_P(Paths, CoreAgreement, testing::ValuesIn(corePaths()), pathName);

}  // namespace
}  // namespace coretest
