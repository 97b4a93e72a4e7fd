// SPDX-License-Identifier: MIT
// The C interface against the C++ one: for the same arguments on records of the
// same bytes, the same result and the same bytes after, for every set-up case
// and every pairing of mode, key direction and length the block calls take.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/cipher_interface.h"
#include "tests/support/bytes.h"

namespace {

using namespace kaltor::cipher;
using testsupport::toHex;

// Makes each call twice, once through the C++ functions and once through the C ones, on records
// prepared alike, and takes the C++ outcome as the expected one. Key set-up, cipher set-up and
// block calls are compared by result code and then by bytes, so the tests rely on both record
// types sharing one layout. The last test covers what the C side adds around them: record size and
// alignment, the choice of core, and wiping a key.
struct KeyCase {
  bool record;
  std::uint8_t direction;
  std::int32_t bits;
  const char* text;
};

const std::string kGood(64, 'e');
// The first bad digit is at index 40: inside the 48 digits a 192-bit key reads, but beyond the 32
// of a 128-bit key.
const std::string kBad = std::string(40, 'e') + "zz";

// The text pointers refer to the two constant strings above, so those must outlive the returned
// cases.
std::vector<KeyCase> keyCases() {
  return {
      {false, DIRECTION_ENCRYPT, 256, kGood.c_str()}, {true, 2, 256, kGood.c_str()},
      {true, DIRECTION_DECRYPT, 64, kGood.c_str()},   {true, DIRECTION_ENCRYPT, 192, kBad.c_str()},
      {true, DIRECTION_ENCRYPT, 128, "0a0b"},         {true, DIRECTION_ENCRYPT, 128, kGood.c_str()},
      {true, DIRECTION_DECRYPT, 192, kGood.c_str()},  {true, DIRECTION_DECRYPT, 256, nullptr},
  };
}

TEST(CInterface, MakeKeyGivesTheSameResultAndRecord) {
  for (const KeyCase& c : keyCases()) {
    SCOPED_TRACE(std::to_string(c.direction) + ", " + std::to_string(c.bits) + " bits, " +
                 (c.text != nullptr ? c.text : "no text"));
    KeyRecord cxx;
    kaltor_key plain;
    // memset also fixes any padding bytes, which the memcmp over whole records would otherwise
    // compare with unknown contents.
    std::memset(&cxx, 0, sizeof cxx);
    std::memset(&plain, 0, sizeof plain);
    // Both hold the same text first, for the case without one.
    ASSERT_EQ(makeKey(&cxx, DIRECTION_ENCRYPT, 256, kGood.c_str()), RESULT_OK);
    ASSERT_EQ(kaltor_make_key(&plain, KALTOR_DIRECTION_ENCRYPT, 256, kGood.c_str()), KALTOR_OK);
    // Refused cases start from a record holding a good key, so the comparison also covers what a
    // failure leaves behind.
    const int expected = makeKey(c.record ? &cxx : nullptr, c.direction, c.bits, c.text);
    EXPECT_EQ(kaltor_make_key(c.record ? &plain : nullptr, c.direction, c.bits, c.text), expected);
    EXPECT_EQ(std::memcmp(&cxx, &plain, sizeof cxx), 0);
  }
}

TEST(CInterface, CipherInitGivesTheSameResultAndRecord) {
  // Null text gives a zero IV. The X is digit 30, so 15 bytes are stored and the last keeps its
  // old value; "0001" stores two bytes before it runs out.
  const char* texts[] = {nullptr, "000102030405060708090a0b0c0d0e0f",
                         "000102030405060708090a0b0c0d0eXf", "0001"};
  // Modes 0 and 4 lie just outside the valid range of 1 to 3 and must leave the record as it was.
  for (std::uint8_t mode : {0, 1, 2, 3, 4}) {
    for (const char* text : texts) {
      CipherRecord cxx;
      kaltor_cipher plain;
      // A nonzero fill tells bytes that were left alone from bytes that were cleared.
      std::memset(&cxx, 0x77, sizeof cxx);
      std::memset(&plain, 0x77, sizeof plain);
      const int expected = cipherInit(&cxx, mode, text);
      EXPECT_EQ(kaltor_cipher_init(&plain, mode, text), expected) << int{mode};
      EXPECT_EQ(std::memcmp(&cxx, &plain, sizeof cxx), 0) << int{mode};
    }
  }
}

TEST(CInterface, BlockCallsGiveTheSameResultAndBytes) {
  std::vector<std::uint8_t> in(64);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(7 * i + 1);
  for (std::int32_t keyBits : {128, 192, 256}) {
    for (std::uint8_t direction : {DIRECTION_ENCRYPT, DIRECTION_DECRYPT}) {
      KeyRecord cxxKey{};
      kaltor_key key{};
      ASSERT_EQ(makeKey(&cxxKey, direction, keyBits, kGood.c_str()), RESULT_OK);
      ASSERT_EQ(kaltor_make_key(&key, direction, keyBits, kGood.c_str()), KALTOR_OK);
      // Mode 9 is refused by cipherInit, so the records are set up with mode 1 and the mode is
      // overwritten afterwards to reach the block calls' own check.
      for (std::uint8_t mode : {1, 2, 3, 9}) {
        CipherRecord cxxCipher{};
        kaltor_cipher cipher{};
        (void)cipherInit(&cxxCipher, mode == 9 ? 1 : mode, "ffeeddccbbaa99887766554433221100");
        (void)kaltor_cipher_init(&cipher, mode == 9 ? 1 : mode, "ffeeddccbbaa99887766554433221100");
        cxxCipher.mode = cipher.mode = mode;
        // Bits are cut to whole blocks toward zero: 127 gives 0, 300 gives 256 and -200 gives -128
        // with nothing written. The largest, 512, fills the 64-byte buffers exactly.
        for (std::int32_t bits : {-200, 0, 127, 128, 300, 512}) {
          for (bool encrypting : {true, false}) {
            SCOPED_TRACE(std::to_string(keyBits) + "-bit key of direction " +
                         std::to_string(direction) + ", mode " + std::to_string(mode) + ", " +
                         std::to_string(bits) + " bits, " + (encrypting ? "enc" : "dec"));
            // Whole buffers are compared, so a write beyond the counted blocks on one side shows
            // against the fill.
            std::vector<std::uint8_t> cxxOut(64, 0xa5);
            std::vector<std::uint8_t> out(64, 0xa5);
            const std::int32_t expected =
                encrypting ? encryptBlocks(&cxxCipher, &cxxKey, in.data(), bits, cxxOut.data())
                           : decryptBlocks(&cxxCipher, &cxxKey, in.data(), bits, cxxOut.data());
            const std::int32_t got =
                encrypting ? kaltor_encrypt_blocks(&cipher, &key, in.data(), bits, out.data())
                           : kaltor_decrypt_blocks(&cipher, &key, in.data(), bits, out.data());
            EXPECT_EQ(got, expected);
            EXPECT_EQ(toHex(out), toHex(cxxOut));
          }
        }
      }
    }
  }
  EXPECT_EQ(kaltor_encrypt_blocks(nullptr, nullptr, in.data(), 128, in.data()), ERR_CIPHER_STATE);
}

TEST(CInterface, CoresSizesAndTheWipe) {
  EXPECT_EQ(kaltor_key_bytes(), sizeof(KeyRecord));
  EXPECT_EQ(kaltor_key_align(), alignof(KeyRecord));
  // Copied because the pins below change the current core, and its name is needed to put it back
  // for later tests.
  const std::string before = coreName();
  EXPECT_EQ(kaltor_pin_core(nullptr), pinCore(nullptr));
  EXPECT_EQ(kaltor_pin_core("nonesuch"), ERR_CORE);
  EXPECT_EQ(kaltor_pin_core("table"), RESULT_OK);
  EXPECT_STREQ(kaltor_core_name(), "table");
  // A pin made through C is visible through C++, as both share one choice of core.
  EXPECT_STREQ(coreName(), "table");
  EXPECT_EQ(kaltor_pin_core(before.c_str()), RESULT_OK);
  EXPECT_STREQ(kaltor_core_name(), before.c_str());

  kaltor_key key{};
  ASSERT_EQ(kaltor_make_key(&key, KALTOR_DIRECTION_ENCRYPT, 256, kGood.c_str()), KALTOR_OK);
  kaltor_wipe_key(&key);
  const kaltor_key zero{};
  EXPECT_EQ(std::memcmp(&key, &zero, sizeof key), 0);
  kaltor_cipher ecb{};
  ASSERT_EQ(kaltor_cipher_init(&ecb, KALTOR_MODE_ECB, nullptr), KALTOR_OK);
  std::uint8_t block[16] = {};
  // A wiped record no longer counts as a usable key, so the block call refuses it.
  EXPECT_EQ(kaltor_encrypt_blocks(&ecb, &key, block, 128, block), KALTOR_ERR_CIPHER_STATE);
  kaltor_wipe_key(nullptr);
}

}  // namespace
