// SPDX-License-Identifier: MIT
#include "tool/format/filler.h"

namespace kaltor {

namespace {

std::uint32_t fillerState = 0;

}  // namespace

void seedFiller(std::uint32_t seed) { fillerState = seed; }

int drawFiller() {
  fillerState = fillerState * 214013u + 2531011u;
  return static_cast<int>((fillerState >> 16) & 0x7FFFu);
}

std::int32_t fillerValue() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<std::uint32_t>(drawFiller() >> 7);
  }
  return static_cast<std::int32_t>(value);  // two's complement, as C++20 defines it
}

}  // namespace kaltor
