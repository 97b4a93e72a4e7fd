/*
 * Writes bytes as hex, high digit first, and fills vectors from a caller's generator, so equal
 * seeds give equal data.
 */
#include "tests/cores/test_bytes.h"

namespace coretest {

std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::vector<std::uint8_t> randomBytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // One 64-bit draw per byte, keeping its low eight bits.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

}  // namespace coretest
