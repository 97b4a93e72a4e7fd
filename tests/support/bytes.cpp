// SPDX-License-Identifier: MIT
#include "tests/support/bytes.h"

#include <stdexcept>

namespace testsupport {

namespace {

// Turns byte buffers into hex or bit text and back, and draws repeatable pseudo-random bytes.
// digitValue answers -1 for a character that is no hex digit, which fromHex turns into an
// exception. toBits and fromBits both put bit j into byte j / 8, counted from the top.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    // 0xAF splits into 10 and 15, giving "af".
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::vector<std::uint8_t> fromHex(std::string_view text) {
  if (text.size() % 2 != 0)
    throw std::runtime_error("odd-length hex text '" + std::string(text) + "'");
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digitValue(text[i]);
    const int low = digitValue(text[i + 1]);
    if (high < 0 || low < 0) throw std::runtime_error("not hex: '" + std::string(text) + "'");
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// `bits` may be at most 8 * bytes.size().
std::string toBits(std::span<const std::uint8_t> bytes, std::size_t bits) {
  std::string text;
  for (std::size_t j = 0; j < bits; ++j)
    text += ((bytes[j / 8] >> (7 - j % 8)) & 1) != 0 ? '1' : '0';
  return text;
}

std::vector<std::uint8_t> fromBits(std::string_view text) {
  // Rounds up to whole bytes: 9 characters need 2, an empty text none.
  std::vector<std::uint8_t> bytes((text.size() + 7) / 8, 0);
  for (std::size_t j = 0; j < text.size(); ++j) {
    if (text[j] != '0' && text[j] != '1') {
      throw std::runtime_error("not a bit string: '" + std::string(text) + "'");
    }
    // Character 10 sets 0x80 >> 2, or 0x20, in byte 1.
    if (text[j] == '1') bytes[j / 8] = static_cast<std::uint8_t>(bytes[j / 8] | (0x80 >> (j % 8)));
  }
  return bytes;
}

std::vector<std::uint8_t> randomBytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // One draw per byte, of which the low 8 bits are kept.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

std::string randomString(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

}  // namespace testsupport
