// SPDX-License-Identifier: MIT
#include "tool/start/key_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string keyTextOf(const std::string& passphrase) {
  // Sentinels on both sides catch a write outside the 64 digits.
  char buffer[66];
  buffer[0] = '#';
  buffer[65] = '#';
  kaltor::makeKeyText(passphrase.c_str(), buffer + 1);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(buffer[65], '#');
  return std::string(buffer + 1, 64);
}

TEST(HexDigit, MapsTheLowFourBitsOfAnyByte) {
  const struct {
    unsigned char c;
    char digit;
  } cases[] = {
      {'0', '0'},  {'9', '9'},  {':', 'A'},  {'?', 'F'},  {'@', '0'},  {'A', '1'}, {'a', '1'},
      {'F', '6'},  {'f', '6'},  {'J', 'A'},  {'o', 'F'},  {'O', 'F'},  {' ', '0'}, {0x00, '0'},
      {0x0F, 'F'}, {0x80, '0'}, {0xC5, '5'}, {0xFA, 'A'}, {0xFF, 'F'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kaltor::hexDigit(static_cast<char>(c.c)), c.digit) << "byte " << int{c.c};
  }
}

TEST(MakeKeyText, RepeatsThePassphraseOverSixtyFourDigits) {
  EXPECT_EQ(keyTextOf("abc"), "1231231231231231231231231231231231231231231231231231231231231231");
  EXPECT_EQ(keyTextOf("secret"),
            "3532543532543532543532543532543532543532543532543532543532543532");
  // One character: 32 equal key bytes whose halves are equal.
  EXPECT_EQ(keyTextOf("x"), std::string(64, '8'));
  // Bytes with the top bit set count by their low four bits like any other.
  EXPECT_EQ(keyTextOf("\xC5\x7F\x80"),
            "5F05F05F05F05F05F05F05F05F05F05F05F05F05F05F05F05F05F05F05F05F05");
}

TEST(MakeKeyText, UsesExactlyTheFirstSixtyFourCharacters) {
  std::string sixtyFour;
  for (int i = 0; i < 64; ++i) sixtyFour += static_cast<char>('0' + i % 10);
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += static_cast<char>('0' + i % 10);
  EXPECT_EQ(keyTextOf(sixtyFour), expected);
  EXPECT_EQ(keyTextOf(sixtyFour + "zzzz"), expected);
  // The 64th character still counts.
  std::string changedLast = sixtyFour;
  changedLast[63] = 'z';
  EXPECT_EQ(keyTextOf(changedLast).substr(63), "A");
}

TEST(MakeKeyText, PassphrasesAlikeInTheirLowBitsShareAKey) {
  const struct {
    const char* a;
    const char* b;
  } alike[] = {
      {"AbC", "aBc"},            // case does not matter
      {"abc", "123"},            // '1' is 0x31, 'a' is 0x61
      {"Jo", ":?"},              // 0x4A, 0x6F against 0x3A, 0x3F
      {"abc", "abcabc"},         // a passphrase and itself twice
      {"pass", "passpasspass"},  // three times
      {"\xE1", "a"},             // top bit set
  };
  for (const auto& c : alike) {
    EXPECT_EQ(keyTextOf(c.a), keyTextOf(c.b)) << c.a << " / " << c.b;
  }
  EXPECT_NE(keyTextOf("abc"), keyTextOf("abd"));
  EXPECT_NE(keyTextOf("abc"), keyTextOf("ab"));
}

TEST(MakeKeyText, EmptyPassphraseReadsNothingBeyondItsTerminator) {
  const char empty[1] = {'\0'};
  char keyText[64];
  kaltor::makeKeyText(empty, keyText);
  EXPECT_EQ(std::string(keyText, 64), std::string(64, '0'));
}

}  // namespace
