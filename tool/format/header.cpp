// SPDX-License-Identifier: MIT
#include "tool/format/header.h"

#include <cstdio>
#include <cstring>

#include "cipher/wipe.h"
#include "tool/format/filler.h"

namespace kaltor {

namespace {

bool isWhiteSpace(std::uint8_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

}  // namespace

void formatHeader(std::uint8_t header[kBlockBytes], std::int32_t size, std::int32_t third,
                  std::int32_t second, std::int32_t first) {
  // 4 * 11 characters for "-2147483648", 3 spaces and the terminator.
  char text[48] = {};
  // The size is printed first, so the cut to 16 bytes never reaches it: it takes at most 11
  // characters, and the space after it is what stops parseHeaderSize.
  std::snprintf(text, sizeof text, "%d %d %d %d", static_cast<int>(size), static_cast<int>(third),
                static_cast<int>(second), static_cast<int>(first));
  // Size 1234567890 with a third value of -987654321 fills the block with "1234567890 -9876" and
  // no terminator, while "5 1 2 3" is followed by nine zero bytes, because `text` starts zeroed.
  std::memcpy(header, text, kBlockBytes);
  kaltor::cipher::wipe(text, sizeof text);
}

void makeHeader(std::uint8_t header[kBlockBytes], std::int32_t size, long long seconds) {
  seedFiller(static_cast<std::uint32_t>(seconds));
  // Three statements fix the order of the draws; as arguments of one call they could be evaluated
  // in any order.
  const std::int32_t first = fillerValue();
  const std::int32_t second = fillerValue();
  const std::int32_t third = fillerValue();
  formatHeader(header, size, third, second, first);
}

bool headerIsText(const std::uint8_t header[kBlockBytes]) {
  int i = 0;
  for (; i < kBlockBytes && header[i] != 0; ++i) {
    if (!isWhiteSpace(header[i]) && (header[i] < 0x20 || header[i] > 0x7E)) return false;
  }
  // Goes on from the first zero byte; a block full of text leaves `i` at 16 and nothing to check.
  for (; i < kBlockBytes; ++i) {
    if (header[i] != 0) return false;
  }
  return true;
}

std::int32_t parseHeaderSize(const std::uint8_t header[kBlockBytes]) {
  int i = 0;
  while (i < kBlockBytes && isWhiteSpace(header[i])) ++i;
  bool negative = false;
  if (i < kBlockBytes && (header[i] == '+' || header[i] == '-')) {
    negative = header[i] == '-';
    ++i;
  }
  // Clamped at every digit: once at the limit it stays there, however many
  // digits follow.
  const long long limit = negative ? 2147483648LL : 2147483647LL;
  long long value = 0;
  for (; i < kBlockBytes && header[i] >= '0' && header[i] <= '9'; ++i) {
    value = value * 10 + (header[i] - '0');
    // Keeps the next step within long long: "99999999999" is cut to 2147483647 at its tenth digit,
    // grows to 21474836479 at the eleventh and is cut again.
    if (value > limit) value = limit;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace kaltor
