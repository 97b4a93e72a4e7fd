// SPDX-License-Identifier: MIT
#include "tool/format/header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using Block = std::array<std::uint8_t, 16>;

// The first 16 bytes of `text`, zero bytes after it when it is shorter.
Block blockOf(const std::string& text) {
  Block b{};
  std::memcpy(b.data(), text.data(), text.size() < 16 ? text.size() : 16);
  return b;
}

std::string hexOf(const Block& b) {
  std::string s;
  char two[3];
  for (std::uint8_t c : b) {
    std::snprintf(two, sizeof two, "%02x", c);
    s += two;
  }
  return s;
}

TEST(FormatHeader, WritesTheFirstSixteenBytesOfTheText) {
  const struct {
    std::int32_t size, third, second, first;
    std::string bytes;  // all 16 bytes
  } cases[] = {
      {5, 1, 2, 3, std::string("5 1 2 3\0\0\0\0\0\0\0\0\0", 16)},
      {0, 0, 0, 0, std::string("0 0 0 0\0\0\0\0\0\0\0\0\0", 16)},
      {1000, 1784821938, 1242208994, -569855546, "1000 1784821938 "},
      {17, -5, 123, -9, std::string("17 -5 123 -9\0\0\0\0", 16)},
      {2147483647, -2147483647 - 1, 0, 0, "2147483647 -2147"},
      {123456, 7, 8, 9, std::string("123456 7 8 9\0\0\0\0", 16)},
      {12345678, 1, 22, 333, "12345678 1 22 33"},
  };
  for (const auto& c : cases) {
    Block b;
    b.fill(0xAA);  // anything left from before must not show through
    kaltor::formatHeader(b.data(), c.size, c.third, c.second, c.first);
    EXPECT_EQ(hexOf(b), hexOf(blockOf(c.bytes))) << c.size;
  }
}

// Computed apart from the product code, with the generator in a few lines:
//   s = seed; each draw: s = (s*214013+2531011) % 2**32; d = (s>>16) & 0x7fff
//   value = four draws' d>>7 from the most significant byte; first, second, third
//   text = "%d %d %d %d" % (size, third, second, first), first 16 bytes
TEST(MakeHeader, SeedsFromTheClockCutToThirtyTwoBits) {
  Block b;
  kaltor::makeHeader(b.data(), 1000, 1700000000);
  EXPECT_EQ(hexOf(b), hexOf(blockOf("1000 1784821938 ")));
  kaltor::makeHeader(b.data(), 5, 1);
  EXPECT_EQ(hexOf(b), hexOf(blockOf("5 -759223077 -17")));
  kaltor::makeHeader(b.data(), 5, (1LL << 32) + 1);
  EXPECT_EQ(hexOf(b), hexOf(blockOf("5 -759223077 -17")));
  kaltor::makeHeader(b.data(), 0, 0);
  EXPECT_EQ(hexOf(b), hexOf(blockOf("0 1374629339 116")));
}

TEST(ParseHeaderSize, ReadsTheLeadingDecimal) {
  const struct {
    std::string text;
    std::int32_t size;
  } cases[] = {
      {"5 1 2 3", 5},
      {"1000 1784821938 ", 1000},
      {"0", 0},
      {"", 0},
      {"  17 x", 17},
      {std::string("\t\n\v\f\r 42", 8), 42},
      {"+17", 17},
      {"-17 3", -17},
      {"   -8", -8},
      {"abc", 0},  // no digits
      {"+", 0},    // a sign and no digits
      {"- 5", 0},  // white space after the sign is not skipped
      {"+-5", 0},  // one sign only
      {"\x1f"
       "5",
       0},  // 1F is not white space
      {"12a34", 12},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},  // clamped
      {"99999999999 1 2", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {"-99999999999999", -2147483647 - 1},
      {"9999999999999999", 2147483647},  // 16 digits, no terminator
      {"4294967301", 2147483647},        // 2^32 + 5 must not wrap to 5
  };
  for (const auto& c : cases) {
    const Block b = blockOf(c.text);
    EXPECT_EQ(kaltor::parseHeaderSize(b.data()), c.size) << '"' << c.text << '"';
  }
}

TEST(ParseHeaderSize, NeverReadsPastSixteenBytes) {
  std::uint8_t bytes[32];
  std::memset(bytes, '9', sizeof bytes);
  std::memcpy(bytes, "0000000000000001", 16);
  EXPECT_EQ(kaltor::parseHeaderSize(bytes), 1);
  std::memset(bytes, ' ', 16);
  EXPECT_EQ(kaltor::parseHeaderSize(bytes), 0);
}

TEST(HeaderIsText, AcceptsWhatTheWriterCanMake) {
  const std::string accepted[] = {
      "5 1 2 3",
      "",  // all zero: parses as 0
      "1000 1784821938 ",
      "-2147483648 -214",
      std::string("\t\n\v\f\r 7", 7),
      " !~}|{`_^]\\[@?>=",  // the printable range's edges
      "abc",
  };
  for (const auto& text : accepted) {
    const Block b = blockOf(text);
    EXPECT_TRUE(kaltor::headerIsText(b.data())) << '"' << text << '"';
  }
}

TEST(HeaderIsText, RefusesNoise) {
  const std::string refused[] = {
      std::string("5 1 2\x7f", 6),
      std::string("5 1 2\x80", 6),
      std::string("\xff"
                  "5 1 2",
                  6),
      std::string("5\x08", 2),
      std::string("5\x0e", 2),
      std::string("5\x1f", 2),
      std::string("5 1\0x", 5),                        // a byte after the terminator
      std::string("5 1 2 3\0\0\0\0\0\0\0\0\x01", 16),  // the last byte
      std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x20", 16),
  };
  for (const auto& text : refused) {
    const Block b = blockOf(text);
    EXPECT_FALSE(kaltor::headerIsText(b.data())) << hexOf(b);
  }
}

}  // namespace
