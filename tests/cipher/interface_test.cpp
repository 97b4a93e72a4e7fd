// SPDX-License-Identifier: MIT
// Key and cipher record set-up, what failures leave behind, and the per-call
// restart of the chain from the record's IV.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "cipher/cipher_interface.h"
#include "tests/support/bytes.h"
#include "tests/support/cores.h"

namespace {

using namespace kaltor::cipher;
using testsupport::toHex;

TEST(KeyText, UpperAndLowerCaseGiveIdenticalRoundKeys) {
  for (std::uint8_t direction : {DIRECTION_ENCRYPT, DIRECTION_DECRYPT}) {
    KeyRecord lower{};
    KeyRecord upper{};
    ASSERT_EQ(makeKey(&lower, direction, 256,
                      "abcdef0123456789fedcba9876543210aabbccddeeff00112233445566778899"),
              RESULT_OK);
    ASSERT_EQ(makeKey(&upper, direction, 256,
                      "ABCDEF0123456789FEDCBA9876543210AABBCCDDEEFF00112233445566778899"),
              RESULT_OK);
    EXPECT_EQ(std::memcmp(lower.roundKeys, upper.roundKeys, sizeof lower.roundKeys), 0)
        << "direction " << int{direction};
  }
}

TEST(KeyText, NullTextReusesTheStoredText) {
  const char* text = "2b7e151628aed2a6abf7158809cf4f3c";
  KeyRecord reused{};
  KeyRecord fresh{};
  ASSERT_EQ(makeKey(&reused, DIRECTION_ENCRYPT, 128, text), RESULT_OK);
  ASSERT_EQ(makeKey(&reused, DIRECTION_DECRYPT, 128, nullptr), RESULT_OK);
  ASSERT_EQ(makeKey(&fresh, DIRECTION_DECRYPT, 128, text), RESULT_OK);
  EXPECT_EQ(std::memcmp(reused.roundKeys, fresh.roundKeys, sizeof fresh.roundKeys), 0);
}

// Like a bounded string copy: stops at the terminator, zero-fills up to
// keyLength/4 characters and leaves the positions after those alone.
TEST(KeyText, CopyStopsAtTerminatorAndZeroFillsOnlyTheKeyLength) {
  KeyRecord key{};
  std::memset(key.keyText, 'x', sizeof key.keyText);
  EXPECT_EQ(makeKey(&key, DIRECTION_ENCRYPT, 128, "0123"), ERR_KEY_TEXT);
  EXPECT_EQ(std::string(key.keyText, 4), "0123");
  EXPECT_EQ(std::string(key.keyText + 4, 28), std::string(28, '\0'));
  EXPECT_EQ(std::string(key.keyText + 32, 32), std::string(32, 'x'));
}

// The parse judges every character alike, wherever it sits: each byte value at
// each position of a 256-bit key text is accepted exactly when it is a digit, in
// either case, and a terminator there ends the copy.
TEST(KeyText, EveryByteAtEveryPositionIsJudgedAlone) {
  const std::string base = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
  for (std::size_t pos = 0; pos < 64; ++pos) {
    for (int c = 0; c < 256; ++c) {
      std::string text = base;
      text[pos] = static_cast<char>(c);
      const bool digit = std::isxdigit(c) != 0;
      SCOPED_TRACE("byte " + std::to_string(c) + " at " + std::to_string(pos));
      KeyRecord key{};
      std::memset(key.keyText, 'x', sizeof key.keyText);
      ASSERT_EQ(makeKey(&key, DIRECTION_ENCRYPT, 256, text.data()),
                digit ? RESULT_OK : ERR_KEY_TEXT);
      if (c == 0) {
        EXPECT_EQ(std::string(key.keyText, 64), base.substr(0, pos) + std::string(64 - pos, '\0'));
      }
      if (!digit) continue;
      std::string lower = base;
      lower[pos] = static_cast<char>(std::tolower(c));
      KeyRecord expected{};
      ASSERT_EQ(makeKey(&expected, DIRECTION_ENCRYPT, 256, lower.c_str()), RESULT_OK);
      ASSERT_EQ(std::memcmp(key.roundKeys, expected.roundKeys, sizeof key.roundKeys), 0);
    }
  }
}

TEST(FailedSetUp, MakeKeyKeepsWhatWasStoredBeforeTheFailure) {
  KeyRecord key{};
  ASSERT_EQ(makeKey(&key, DIRECTION_ENCRYPT, 256, std::string(64, 'a').c_str()), RESULT_OK);

  // Fails on the length: the direction is stored, length and text are not.
  EXPECT_EQ(makeKey(&key, DIRECTION_DECRYPT, 100, std::string(64, 'b').c_str()), ERR_KEY_TEXT);
  EXPECT_EQ(key.direction, DIRECTION_DECRYPT);
  EXPECT_EQ(key.keyLength, 256);
  EXPECT_EQ(std::string(key.keyText, 64), std::string(64, 'a'));

  // Fails on the text: direction, length and text are stored.
  EXPECT_EQ(makeKey(&key, DIRECTION_ENCRYPT, 128, "00112233445566778899aabbccddeegg"),
            ERR_KEY_TEXT);
  EXPECT_EQ(key.direction, DIRECTION_ENCRYPT);
  EXPECT_EQ(key.keyLength, 128);
  EXPECT_EQ(std::string(key.keyText, 32), "00112233445566778899aabbccddeegg");
}

// Whatever a failed makeKey stored, the record it leaves is refused by every
// block call in every mode, on every implementation, and nothing is written:
// even after a good key of either direction in the same record.
TEST(FailedSetUp, BlockCallsRefuseTheRecordAFailedMakeKeyLeaves) {
  struct Failure {
    std::uint8_t direction;
    std::int32_t keyLength;
    const char* text;
    int result;
  };
  const std::string good(64, 'c');
  const std::string badDigit = std::string(62, 'c') + "XX";
  const Failure failures[] = {
      {2, 256, good.c_str(), ERR_KEY_DIRECTION},
      {DIRECTION_DECRYPT, 100, good.c_str(), ERR_KEY_TEXT},
      {DIRECTION_DECRYPT, 256, badDigit.c_str(), ERR_KEY_TEXT},
      {DIRECTION_ENCRYPT, 192, "0123", ERR_KEY_TEXT},
  };
  for (const std::string& core : testsupport::runnableCores()) {
    testsupport::PinnedCore pin(core);
    ASSERT_TRUE(pin.pinned());
    for (const Failure& f : failures) {
      for (std::uint8_t before : {DIRECTION_ENCRYPT, DIRECTION_DECRYPT}) {
        SCOPED_TRACE(core + ": direction " + std::to_string(f.direction) + ", " +
                     std::to_string(f.keyLength) + " bits, after a key of direction " +
                     std::to_string(before));
        KeyRecord key{};
        ASSERT_EQ(makeKey(&key, before, 256, good.c_str()), RESULT_OK);
        ASSERT_EQ(makeKey(&key, f.direction, f.keyLength, f.text), f.result);
        for (std::uint8_t mode : {MODE_ECB, MODE_CBC, MODE_CFB1}) {
          CipherRecord record{};
          ASSERT_EQ(cipherInit(&record, mode, nullptr), RESULT_OK);
          std::uint8_t in[32] = {};
          std::uint8_t out[32];
          std::memset(out, 0x5a, sizeof out);
          EXPECT_EQ(encryptBlocks(&record, &key, in, 256, out), ERR_CIPHER_STATE) << int{mode};
          EXPECT_EQ(decryptBlocks(&record, &key, in, 256, out), ERR_CIPHER_STATE) << int{mode};
          std::uint8_t untouched[32];
          std::memset(untouched, 0x5a, sizeof untouched);
          EXPECT_EQ(toHex(out), toHex(untouched)) << "written";
        }
      }
    }
  }
}

TEST(FailedSetUp, CipherInitKeepsTheBytesMadeBeforeTheBadDigit) {
  CipherRecord record{};
  ASSERT_EQ(cipherInit(&record, MODE_ECB, "ffffffffffffffffffffffffffffffff"), RESULT_OK);
  EXPECT_EQ(cipherInit(&record, MODE_CFB1, "0102030405g60708090a0b0c0d0e0f10"), ERR_IV_TEXT);
  EXPECT_EQ(record.mode, MODE_CFB1);
  EXPECT_EQ(toHex(record.iv), "0102030405ffffffffffffffffffffff");
}

TEST(FailedSetUp, CipherInitWithBadModeLeavesTheRecordUntouched) {
  CipherRecord record{};
  ASSERT_EQ(cipherInit(&record, MODE_CBC, "000102030405060708090a0b0c0d0e0f"), RESULT_OK);
  EXPECT_EQ(cipherInit(&record, 0, nullptr), ERR_CIPHER_MODE);
  EXPECT_EQ(record.mode, MODE_CBC);
  EXPECT_EQ(toHex(record.iv), "000102030405060708090a0b0c0d0e0f");
}

TEST(CipherInit, NullIvTextGivesZeroIv) {
  CipherRecord record{};
  ASSERT_EQ(cipherInit(&record, MODE_ECB, "ffffffffffffffffffffffffffffffff"), RESULT_OK);
  ASSERT_EQ(cipherInit(&record, MODE_CBC, nullptr), RESULT_OK);
  EXPECT_EQ(toHex(record.iv), std::string(32, '0'));
}

// Each call chains from the record's IV afresh; within a call the chain runs on.
TEST(Restart, EveryCbcCallStartsFromTheRecordsIv) {
  KeyRecord key{};
  CipherRecord record{};
  ASSERT_EQ(makeKey(&key, DIRECTION_ENCRYPT, 256, std::string(64, '5').c_str()), RESULT_OK);
  ASSERT_EQ(cipherInit(&record, MODE_CBC, nullptr), RESULT_OK);
  std::uint8_t plain[32];
  std::memset(plain, 0x42, sizeof plain);

  std::uint8_t first[16];
  std::uint8_t second[16];
  ASSERT_EQ(encryptBlocks(&record, &key, plain, 128, first), 128);
  ASSERT_EQ(encryptBlocks(&record, &key, plain, 128, second), 128);
  EXPECT_EQ(toHex(first), toHex(second));

  std::uint8_t both[32];
  ASSERT_EQ(encryptBlocks(&record, &key, plain, 256, both), 256);
  EXPECT_EQ(toHex(std::span(both, 16)), toHex(first));
  EXPECT_NE(toHex(std::span(both + 16, 16)), toHex(first));
}

}  // namespace
