// SPDX-License-Identifier: MIT
// Constant tables of the table-driven AES core, computed at compile time from
// GF(2^8) arithmetic (FIPS-197 4.2, 5.1.1). Every 4-byte entry is stored as its
// bytes for rows 0..3 in that order, never as an integer, so the tables are the
// same bytes on every host byte order.
#pragma once

#include <array>
#include <cstdint>

namespace kaltor::cipher {

using ByteTable = std::array<std::uint8_t, 256>;
using WordTable = std::array<std::array<std::uint8_t, 4>, 256>;

namespace gf {

// Multiplication by x modulo the FIPS-197 polynomial x^8 + x^4 + x^3 + x + 1.
consteval std::uint8_t xtime(std::uint8_t a) {
  return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1b : 0x00));
}

consteval std::uint8_t gfMul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t p = 0;
  for (; b != 0; b = static_cast<std::uint8_t>(b >> 1)) {
    if ((b & 1) != 0) p = static_cast<std::uint8_t>(p ^ a);
    a = xtime(a);
  }
  return p;
}

consteval std::uint8_t rotl8(std::uint8_t v, int n) {
  return static_cast<std::uint8_t>((v << n) | (v >> (8 - n)));
}

// Inverses come from powers of the generator 3 (256 steps instead of a 64 Ki
// search, which would exceed clang's constant-evaluation step limit).
consteval ByteTable makeSbox() {
  std::array<std::uint8_t, 256> power{};
  std::array<std::uint8_t, 256> logarithm{};
  std::uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    power[static_cast<std::size_t>(i)] = x;
    logarithm[x] = static_cast<std::uint8_t>(i);
    x = static_cast<std::uint8_t>(x ^ xtime(x));
  }
  ByteTable s{};
  for (int v = 0; v < 256; ++v) {
    std::uint8_t inv = 0;
    if (v != 0)
      inv = power[static_cast<std::size_t>((255 - logarithm[static_cast<std::size_t>(v)]) % 255)];
    s[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(
        inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
  }
  return s;
}

consteval ByteTable invert(const ByteTable& s) {
  ByteTable si{};
  for (int v = 0; v < 256; ++v) si[s[static_cast<std::size_t>(v)]] = static_cast<std::uint8_t>(v);
  return si;
}

consteval ByteTable identity() {
  ByteTable t{};
  for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
  return t;
}

// Entry x holds coefficient[row] * base[x] for rows 0..3.
consteval WordTable makeWordTable(const ByteTable& base, std::array<std::uint8_t, 4> coefficient) {
  WordTable t{};
  for (std::size_t v = 0; v < 256; ++v)
    for (std::size_t row = 0; row < 4; ++row) t[v][row] = gfMul(coefficient[row], base[v]);
  return t;
}

consteval std::array<std::array<std::uint8_t, 4>, 30> makeRcon() {
  std::array<std::array<std::uint8_t, 4>, 30> r{};
  std::uint8_t x = 1;
  for (auto& entry : r) {
    entry[0] = x;
    x = xtime(x);
  }
  return r;
}

}  // namespace gf

alignas(64) inline constexpr ByteTable sbox = gf::makeSbox();
alignas(64) inline constexpr ByteTable invSbox = gf::invert(sbox);

alignas(64) inline constexpr WordTable encTable0 = gf::makeWordTable(sbox, {2, 1, 1, 3});
alignas(64) inline constexpr WordTable encTable1 = gf::makeWordTable(sbox, {3, 2, 1, 1});
alignas(64) inline constexpr WordTable encTable2 = gf::makeWordTable(sbox, {1, 3, 2, 1});
alignas(64) inline constexpr WordTable encTable3 = gf::makeWordTable(sbox, {1, 1, 3, 2});

alignas(64) inline constexpr WordTable decTable0 = gf::makeWordTable(invSbox, {14, 9, 13, 11});
alignas(64) inline constexpr WordTable decTable1 = gf::makeWordTable(invSbox, {11, 14, 9, 13});
alignas(64) inline constexpr WordTable decTable2 = gf::makeWordTable(invSbox, {13, 11, 14, 9});
alignas(64) inline constexpr WordTable decTable3 = gf::makeWordTable(invSbox, {9, 13, 11, 14});

alignas(64) inline constexpr WordTable invMixTable0 = gf::makeWordTable(gf::identity(),
                                                                        {14, 9, 13, 11});
alignas(64) inline constexpr WordTable invMixTable1 = gf::makeWordTable(gf::identity(),
                                                                        {11, 14, 9, 13});
alignas(64) inline constexpr WordTable invMixTable2 = gf::makeWordTable(gf::identity(),
                                                                        {13, 11, 14, 9});
alignas(64) inline constexpr WordTable invMixTable3 = gf::makeWordTable(gf::identity(),
                                                                        {9, 13, 11, 14});

// Only the first byte of each entry is non-zero: 2^i in GF(2^8).
inline constexpr std::array<std::array<std::uint8_t, 4>, 30> rcon = gf::makeRcon();

// Spot values from FIPS-197 Figures 7 and 14 and the usual published round tables.
static_assert(sbox[0x00] == 0x63 && sbox[0x53] == 0xed && sbox[0xff] == 0x16);
static_assert(invSbox[0x00] == 0x52 && invSbox[0xed] == 0x53);
static_assert(encTable0[0x00] == std::array<std::uint8_t, 4>{0xc6, 0x63, 0x63, 0xa5});
static_assert(encTable3[0xff] == std::array<std::uint8_t, 4>{0x16, 0x16, 0x3a, 0x2c});
static_assert(decTable0[0x00] == std::array<std::uint8_t, 4>{0x51, 0xf4, 0xa7, 0x50});
static_assert(invMixTable0[0x01] == std::array<std::uint8_t, 4>{0x0e, 0x09, 0x0d, 0x0b});
static_assert(rcon[9][0] == 0x36 && rcon[10][0] == 0x6c && rcon[29][0] == 0x91 &&
              rcon[29][1] == 0 && rcon[29][3] == 0);

}  // namespace kaltor::cipher
