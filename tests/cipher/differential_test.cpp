// The cipher interface against OpenSSL's own AES on random keys, IVs and data:
// every key size, mode and direction, in place and with separate buffers, each
// buffer fenced by guard bytes to catch a read or write past either end.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cipher/cipher_interface.h"
#include "tests/cipher/hex.h"
#include "tests/cipher/test_cores.h"

namespace {

using namespace cipher;
using namespace cipher_test;

constexpr std::size_t kGuard = 32;
constexpr std::uint8_t kGuardByte = 0xa5;

// `contents` with kGuard guard bytes on each side.
struct GuardedBuffer {
  explicit GuardedBuffer(const std::vector<std::uint8_t>& contents)
      : bytes(contents.size() + 2 * kGuard, kGuardByte) {
    for (std::size_t i = 0; i < contents.size(); ++i) bytes[kGuard + i] = contents[i];
  }
  std::uint8_t* data() { return bytes.data() + kGuard; }
  std::size_t size() const { return bytes.size() - 2 * kGuard; }
  std::string hex() const { return toHex(std::span(bytes).subspan(kGuard, size())); }
  bool guardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (bytes[i] != kGuardByte || bytes[bytes.size() - 1 - i] != kGuardByte) return false;
    }
    return true;
  }
  std::vector<std::uint8_t> bytes;
};

const EVP_CIPHER* opensslCipher(std::uint8_t mode, std::int32_t keyBits) {
  switch (mode) {
    case MODE_ECB:
      return keyBits == 128   ? EVP_aes_128_ecb()
             : keyBits == 192 ? EVP_aes_192_ecb()
                              : EVP_aes_256_ecb();
    case MODE_CBC:
      return keyBits == 128   ? EVP_aes_128_cbc()
             : keyBits == 192 ? EVP_aes_192_cbc()
                              : EVP_aes_256_cbc();
    default:
      return keyBits == 128   ? EVP_aes_128_cfb1()
             : keyBits == 192 ? EVP_aes_192_cfb1()
                              : EVP_aes_256_cfb1();
  }
}

// OpenSSL's result for the same work; its CFB-1 takes byte lengths and runs
// 8 one-bit segments per byte, most significant bit first.
std::vector<std::uint8_t> opensslRun(std::uint8_t mode, std::int32_t keyBits, bool enciphering,
                                     const std::vector<std::uint8_t>& key,
                                     const std::vector<std::uint8_t>& iv,
                                     const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(data.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int length = 0;
  int tail = 0;
  const bool ok =
      ctx != nullptr &&
      EVP_CipherInit_ex(ctx, opensslCipher(mode, keyBits), nullptr, key.data(),
                        mode == MODE_ECB ? nullptr : iv.data(), enciphering ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, out.data() + length, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok) << "OpenSSL failed";
  out.resize(static_cast<std::size_t>(length + tail));
  return out;
}

std::vector<std::uint8_t> randomBytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

bool sameKeyRecord(const KeyRecord& a, const KeyRecord& b) {
  return a.direction == b.direction && a.keyLength == b.keyLength &&
         std::memcmp(a.keyText, b.keyText, sizeof a.keyText) == 0 &&
         std::memcmp(a.roundKeys, b.roundKeys, sizeof a.roundKeys) == 0;
}

class Differential : public testing::TestWithParam<AesCore> {};

TEST_P(Differential, AgreesWithOpenSsl) {
  PinnedCore pin(GetParam());
  ASSERT_TRUE(pin.pinned());
  std::mt19937_64 rng(20240611u + GetParam());
  for (std::int32_t keyBits : {128, 192, 256}) {
    for (std::uint8_t mode : {MODE_ECB, MODE_CBC, MODE_CFB1}) {
      for (bool enciphering : {true, false}) {
        for (bool inPlace : {false, true}) {
          for (int trial = 0; trial < 4; ++trial) {
            const std::size_t blocks = trial == 0 ? 1 : trial == 1 ? 64 : 2 + rng() % 62;
            const auto keyBytes = randomBytes(rng, static_cast<std::size_t>(keyBits / 8));
            const auto iv = randomBytes(rng, 16);
            const auto data = randomBytes(rng, blocks * 16);
            const std::string keyText = toHex(keyBytes);
            const std::string ivText = toHex(iv);
            SCOPED_TRACE("core " + coreName(GetParam()) + ", mode " + std::to_string(mode) + ", " +
                         std::to_string(keyBits) + "-bit key " + keyText + ", iv " + ivText + ", " +
                         (enciphering ? "enciphering " : "deciphering ") + std::to_string(blocks) +
                         " blocks" + (inPlace ? " in place" : ""));

            const std::uint8_t direction =
                enciphering || mode == MODE_CFB1 ? DIRECTION_ENCRYPT : DIRECTION_DECRYPT;
            KeyRecord key{};
            CipherRecord record{};
            ASSERT_EQ(makeKey(&key, direction, keyBits, keyText.c_str()), RESULT_OK);
            ASSERT_EQ(cipherInit(&record, mode, ivText.c_str()), RESULT_OK);
            const KeyRecord keyBefore = key;
            const CipherRecord recordBefore = record;
            const int roundsBefore = roundCount;

            GuardedBuffer input(data);
            GuardedBuffer separate(std::vector<std::uint8_t>(data.size(), 0x5a));
            GuardedBuffer& output = inPlace ? input : separate;
            const auto bits = static_cast<std::int32_t>(blocks * 128);
            const std::int32_t result =
                enciphering ? encryptBlocks(&record, &key, input.data(), bits, output.data())
                            : decryptBlocks(&record, &key, input.data(), bits, output.data());

            EXPECT_EQ(result, bits);
            EXPECT_EQ(output.hex(),
                      toHex(opensslRun(mode, keyBits, enciphering, keyBytes, iv, data)));
            EXPECT_TRUE(input.guardsIntact() && output.guardsIntact());
            if (!inPlace) {
              EXPECT_EQ(input.hex(), toHex(data)) << "input changed";
            }
            EXPECT_EQ(std::memcmp(&record, &recordBefore, sizeof record), 0) << "record changed";
            EXPECT_TRUE(sameKeyRecord(key, keyBefore)) << "key record changed";
            EXPECT_EQ(roundCount, roundsBefore);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cores, Differential, testing::ValuesIn(availableCores()),
                         [](const testing::TestParamInfo<AesCore>& param) {
                           return coreName(param.param);
                         });

}  // namespace
