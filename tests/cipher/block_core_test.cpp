// SPDX-License-Identifier: MIT
// The table-driven core on its own: FIPS-197 Appendix A key expansions and
// Appendix C blocks, in place and with separate buffers, and InvMixColumns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cipher/aes_core.h"
#include "tests/support/bytes.h"

namespace {

using namespace kaltor::cipher;
using testsupport::fromHex;
using testsupport::toHex;

// Runs one table of known answers through the core in two ways. Rows with a last round key check
// the key expansion, rows with a ciphertext check whole blocks, and each test skips rows whose
// column is null. The block test needs a fixed order: expand the key twice, invert one copy,
// encipher with the plain schedule and decipher with the inverted one. A last test feeds the
// inverse column step directly, without a key.
struct CoreExample {
  int keyBits;
  const char* key;
  const char* lastRoundKey;  // FIPS-197 Appendix A, the last four words
  const char* ciphertext;    // FIPS-197 Appendix C
};

constexpr CoreExample kExamples[] = {
    {128, "2b7e151628aed2a6abf7158809cf4f3c", "d014f9a8c9ee2589e13f0cc8b6630ca6", nullptr},
    {192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "e98ba06f448c773c8ecc720401002202",
     nullptr},
    {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "fe4890d1e6188d0b046df344706c631e", nullptr},
    {128, "000102030405060708090a0b0c0d0e0f", nullptr, "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {192, "000102030405060708090a0b0c0d0e0f1011121314151617", nullptr,
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", nullptr,
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(BlockCore, KeyExpansionEndsWithTheFips197LastRoundKey) {
  for (const CoreExample& e : kExamples) {
    if (e.lastRoundKey == nullptr) continue;
    const auto k = fromHex(e.key);
    // Shorter keys fill the front of a 32-byte buffer and leave zeros behind: a 192-bit key sets
    // 24 bytes.
    std::uint8_t padded[32] = {};
    std::memcpy(padded, k.data(), k.size());
    RoundKeys roundKeys{};
    EXPECT_EQ(scheduleKey(padded, e.keyBits, roundKeys), 0);
    // Round key 0 is the first 16 bytes of the cipher key itself, hence 32 hex digits whatever the
    // key length.
    EXPECT_EQ(toHex(&roundKeys[0][0][0], 16), std::string(e.key).substr(0, 32));
    EXPECT_EQ(toHex(&roundKeys[roundsFor(e.keyBits)][0][0], 16), e.lastRoundKey) << e.keyBits;
  }
}

TEST(BlockCore, Fips197BlocksSeparateAndInPlace) {
  const auto plain = fromHex("00112233445566778899aabbccddeeff");
  for (const CoreExample& e : kExamples) {
    if (e.ciphertext == nullptr) continue;
    SCOPED_TRACE(std::to_string(e.keyBits) + "-bit key");
    const auto k = fromHex(e.key);
    std::uint8_t padded[32] = {};
    std::memcpy(padded, k.data(), k.size());
    const int rounds = roundsFor(e.keyBits);
    RoundKeys enc{};
    RoundKeys dec{};
    scheduleKey(padded, e.keyBits, enc);
    scheduleKey(padded, e.keyBits, dec);
    EXPECT_EQ(invertSchedule(e.keyBits, dec), 0);
    // Inverting keeps the round order and leaves the first and last round keys as they were; the
    // inverse column step applies to those between.
    EXPECT_EQ(toHex(&dec[0][0][0], 16), toHex(&enc[0][0][0], 16));
    EXPECT_EQ(toHex(&dec[rounds][0][0], 16), toHex(&enc[rounds][0][0], 16));

    std::uint8_t out[16];
    EXPECT_EQ(encryptBlock(plain.data(), out, enc, rounds), 0);
    EXPECT_EQ(toHex(out, 16), e.ciphertext);
    std::uint8_t block[16];
    std::memcpy(block, plain.data(), 16);
    encryptBlock(block, block, enc, rounds);
    EXPECT_EQ(toHex(block, 16), e.ciphertext) << "in place";

    // Deciphers into block first, because out must still hold the ciphertext for the in-place call
    // that follows.
    EXPECT_EQ(decryptBlock(out, block, dec, rounds), 0);
    EXPECT_EQ(toHex(block, 16), toHex(plain));
    decryptBlock(out, out, dec, rounds);
    EXPECT_EQ(toHex(out, 16), toHex(plain)) << "in place";
  }
}

// MixColumns examples db135345 -> 8e4da1bc and f20a225c -> 9fdc589d, run back.
TEST(BlockCore, InvMixColumnWordsChangesExactlyCountWords) {
  std::uint8_t words[3][4] = {
      {0x8e, 0x4d, 0xa1, 0xbc}, {0x9f, 0xdc, 0x58, 0x9d}, {0x4d, 0x7e, 0xbd, 0xf8}};
  // With a count of 2 the third word is a guard and must come out as it went in.
  invMixColumnWords(words, 2);
  EXPECT_EQ(toHex(&words[0][0], 12), "db135345f20a225c4d7ebdf8");
}

}  // namespace
