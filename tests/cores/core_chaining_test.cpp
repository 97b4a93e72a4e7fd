// Monte Carlo style chaining: each output is the next input, and after every
// hundred steps the key takes in output bytes and is scheduled afresh, so that
// a single wrong bit anywhere, or round keys kept from an earlier key, spreads
// into the final value. Each core path and OpenSSL walk the same chain.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/cores/core_paths.h"
#include "tests/support/bytes.h"
#include "tests/support/openssl_aes.h"

namespace coretest {
namespace {

using testsupport::AesMode;
using testsupport::opensslAes;
using testsupport::toHex;

enum class Op { EncryptBlock, EncryptEcb, DecryptEcb, EncryptCbc, DecryptCbc };

constexpr int kOuterRounds = 10;
constexpr int kInnerSteps = 100;

// One step of the chain on `data` in place. In CBC the IV then becomes the last
// block in chaining order: the last ciphertext block when enciphering, the last
// input (ciphertext) block when deciphering.
void pathStep(const CorePath& path, Op op, const TestKey& key, std::uint8_t iv[16],
              std::vector<std::uint8_t>& data) {
  const std::size_t blocks = data.size() / 16;
  std::uint8_t lastInput[16];
  std::memcpy(lastInput, data.data() + data.size() - 16, 16);
  switch (op) {
    case Op::EncryptBlock:
      for (std::size_t i = 0; i < blocks; ++i)
        path.encryptBlock(key.encrypt, data.data() + 16 * i, data.data() + 16 * i);
      break;
    case Op::EncryptEcb:
      path.encryptEcb(key.encrypt, data.data(), data.data(), blocks);
      break;
    case Op::DecryptEcb:
      path.decryptEcb(key.decrypt, data.data(), data.data(), blocks);
      break;
    case Op::EncryptCbc:
      path.encryptCbc(key.encrypt, iv, data.data(), data.data(), blocks);
      std::memcpy(iv, data.data() + data.size() - 16, 16);
      break;
    case Op::DecryptCbc:
      path.decryptCbc(key.decrypt, iv, data.data(), data.data(), blocks);
      std::memcpy(iv, lastInput, 16);
      break;
  }
}

void opensslStep(Op op, const std::uint8_t* keyBytes, int keyBits, std::uint8_t iv[16],
                 std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(data.size());
  const bool encrypt = op != Op::DecryptEcb && op != Op::DecryptCbc;
  const AesMode mode = op == Op::EncryptCbc || op == Op::DecryptCbc ? AesMode::CBC : AesMode::ECB;
  ASSERT_TRUE(
      opensslAes(mode, keyBits, encrypt, keyBytes, iv, data.data(), data.size(), out.data()))
      << "OpenSSL failed";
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

class CoreChaining : public AvailablePathTest {};

TEST_P(CoreChaining, ThousandStepsMatchOpenSsl) {
  const CorePath& path = GetParam();
  struct Case {
    const char* name;
    Op op;
  };
  const Case cases[] = {{"single block", Op::EncryptBlock},
                        {"ECB encipher", Op::EncryptEcb},
                        {"ECB decipher", Op::DecryptEcb},
                        {"CBC encipher", Op::EncryptCbc},
                        {"CBC decipher", Op::DecryptCbc}};
  // 23 blocks: one 16-block wide run, then 4 + 1 + 1 + 1; or 8 + 8 + 4 + 1 + 1 + 1.
  constexpr std::size_t kBlocks = 23;
  for (const int keyBits : {128, 192, 256}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << keyBits << "-bit key");
      Chain ours = startChain(c.op == Op::EncryptBlock ? 1 : kBlocks, keyBits);
      Chain theirs = ours;
      for (int outer = 0; outer < kOuterRounds; ++outer) {
        TestKey key;
        makeTestKey(ours.keyBytes, keyBits, key);
        for (int step = 0; step < kInnerSteps; ++step) {
          pathStep(path, c.op, key, ours.iv, ours.data);
          opensslStep(c.op, theirs.keyBytes, keyBits, theirs.iv, theirs.data);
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

INSTANTIATE_TEST_SUITE_P(Paths, CoreChaining, testing::ValuesIn(corePaths()), pathName);

}  // namespace
}  // namespace coretest
