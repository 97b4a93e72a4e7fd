// SPDX-License-Identifier: MIT
// Keys of 128, 192 and 256 bits side by side, made and used in one thread and
// in several, on every AES implementation this CPU can run: each record's
// results are the FIPS-197 Appendix C blocks whatever other keys were made
// around it. Built on its own, without the other test helpers, so that a
// ThreadSanitizer build (.ci/harden) needs only it and the library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cipher/cipher_interface.h"
#include "tests/support/cores.h"

namespace {

using namespace kaltor::cipher;
using testsupport::coreTestName;
using testsupport::PinnedCore;
using testsupport::runnableCores;

struct Example {
  std::int32_t keyBits;
  const char* key;
  std::uint8_t cipher[16];
};

// FIPS-197 Appendix C.1 to C.3, all of the plaintext 00112233...eeff.
constexpr std::uint8_t kPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
constexpr Example kExamples[] = {
    {128,
     "000102030405060708090a0b0c0d0e0f",
     {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5,
      0x5a}},
    {192,
     "000102030405060708090a0b0c0d0e0f1011121314151617",
     {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71,
      0x91}},
    {256,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60,
      0x89}},
};

// Enough blocks for every implementation's widest run and a tail.
constexpr std::size_t kBlocks = 37;

struct Keys {
  KeyRecord encrypt;
  KeyRecord decrypt;
};

bool makeKeys(const Example& e, Keys& keys) {
  return makeKey(&keys.encrypt, DIRECTION_ENCRYPT, e.keyBits, e.key) == RESULT_OK &&
         makeKey(&keys.decrypt, DIRECTION_DECRYPT, e.keyBits, e.key) == RESULT_OK;
}

// Blocks that `keys` got wrong out of 2 * kBlocks: ECB both ways over copies
// of the example's blocks.
std::size_t wrongBlocks(const Example& e, const Keys& keys) {
  std::uint8_t plain[16 * kBlocks];
  std::uint8_t cipher[16 * kBlocks];
  std::uint8_t out[16 * kBlocks];
  for (std::size_t i = 0; i < kBlocks; ++i) {
    std::memcpy(plain + 16 * i, kPlain, 16);
    std::memcpy(cipher + 16 * i, e.cipher, 16);
  }
  CipherRecord ecb{};
  if (cipherInit(&ecb, MODE_ECB, nullptr) != RESULT_OK) return 2 * kBlocks;
  constexpr auto kBits = static_cast<std::int32_t>(128 * kBlocks);
  std::size_t wrong = 0;
  std::memset(out, 0, sizeof out);
  if (encryptBlocks(&ecb, &keys.encrypt, plain, kBits, out) != kBits) return 2 * kBlocks;
  for (std::size_t i = 0; i < kBlocks; ++i) wrong += std::memcmp(out + 16 * i, e.cipher, 16) != 0;
  std::memset(out, 0, sizeof out);
  if (decryptBlocks(&ecb, &keys.decrypt, cipher, kBits, out) != kBits) return 2 * kBlocks;
  for (std::size_t i = 0; i < kBlocks; ++i) wrong += std::memcmp(out + 16 * i, kPlain, 16) != 0;
  return wrong;
}

class KeyIndependence : public testing::TestWithParam<std::string> {};

// Each length made last once, then every record checked.
TEST_P(KeyIndependence, KeysOfEveryLengthWorkSideBySide) {
  PinnedCore pin(GetParam());
  ASSERT_TRUE(pin.pinned());
  Keys keys[3];
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(makeKeys(kExamples[i], keys[i]));
  for (std::size_t last = 0; last < 3; ++last) {
    ASSERT_TRUE(makeKeys(kExamples[last], keys[last]));
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(wrongBlocks(kExamples[i], keys[i]), 0u)
          << kExamples[i].keyBits << "-bit key after a " << kExamples[last].keyBits
          << "-bit one was made";
    }
  }
}

// Threads that each make and use keys of their own length, over and over.
TEST_P(KeyIndependence, ThreadsMakingKeysOfDifferentLengthsAtOnce) {
  PinnedCore pin(GetParam());
  ASSERT_TRUE(pin.pinned());
  constexpr int kRounds = 300;
  std::atomic<std::size_t> wrong{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (const Example& e : kExamples) {
    threads.emplace_back([&wrong, &ready, &e] {
      ready.fetch_add(1);
      while (ready.load() < 3) {
      }
      Keys keys{};
      for (int n = 0; n < kRounds; ++n) {
        wrong.fetch_add(makeKeys(e, keys) ? wrongBlocks(e, keys) : 2 * kBlocks);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0u) << "of " << 3 * kRounds * 2 * kBlocks << " blocks";
}

INSTANTIATE_TEST_SUITE_P(Cores, KeyIndependence, testing::ValuesIn(runnableCores()), coreTestName);

}  // namespace
