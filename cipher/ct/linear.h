// SPDX-License-Identifier: MIT
// Bitsliced ShiftRows, MixColumns and InvMixColumns over bit planes. Constant-time.
//
// Fixed rotations and xors; MixColumns and InvMixColumns work in the frames of
// the fixsliced rounds (ct/rounds.h).
#pragma once

#include "cipher/ct/planes.h"

namespace kaltor::cipher::ct {

// Positions of the columns below c (c = 1..3) in every row.
inline constexpr std::uint64_t kColumnsBelow[4] = {
    0,
    0x000F000F000F000F,
    0x00FF00FF00FF00FF,
    0x0FFF0FFF0FFF0FFF,
};

// Rows 0 and 2.
inline constexpr std::uint64_t kEvenRows = 0x0000FFFF0000FFFF;

// Results go through references: a function that took or returned a 32-byte
// vector by value would be one with a calling convention of its own.
// Rotates each 64-bit lane right by K 16-bit fields: one shuffle of 16-bit
// elements (two on SSE2), where two shifts and an or would be three.
template <int K, class W, std::size_t... I>
KALTOR_CT_INLINE void rotateFields(const W& x, W& y, std::index_sequence<I...>) {
  typedef std::uint16_t Fields __attribute__((vector_size(sizeof(W))));
  const Fields f = __builtin_bit_cast(Fields, x);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const Fields r = __builtin_shufflevector(f, f, static_cast<int>(I / 4 * 4 + (I % 4 + K) % 4)...);
#else
  const Fields r =
      __builtin_shufflevector(f, f, static_cast<int>(I / 4 * 4 + (I % 4 + 4 - K) % 4)...);
#endif
  y = __builtin_bit_cast(W, r);
}

template <int N, class W>
KALTOR_CT_INLINE void rotateRight(const W& x, W& y) {
  if constexpr (N == 0) {
    y = x;
  } else if constexpr (N % 16 == 0 && sizeof(W) > 8) {
    rotateFields<N / 16>(x, y, std::make_index_sequence<sizeof(W) / 2>());
  } else {
    y = (x >> N) | (x << (64 - N));
  }
}

// Moves the byte of row r + D, column c + E (both mod 4) to row r, column c.
// Vectors rotate each 16-bit row field by E columns (lane shifts of 16 bits),
// then move whole fields; a 64-bit word rotates the whole lane where no column
// wraps, and again where one does.
template <int D, int E, class W>
KALTOR_CT_INLINE void shiftRowsCols(const W& x, W& y) {
  if constexpr (E == 0) {
    rotateRight<(16 * D) % 64>(x, y);
  } else if constexpr (sizeof(W) > 8) {
    typedef std::uint16_t Fields __attribute__((vector_size(sizeof(W))));
    const Fields f = __builtin_bit_cast(Fields, x);
    const Fields turned = (f >> (4 * E)) | (f << (16 - 4 * E));
    rotateRight<(16 * D) % 64>(__builtin_bit_cast(W, turned), y);
  } else {
    constexpr std::uint64_t stay = kColumnsBelow[4 - E];
    W near;
    W wrapped;
    rotateRight<(16 * D + 4 * E) % 64>(x, near);
    rotateRight<(16 * D + 4 * E + 48) % 64>(x, wrapped);
    y = (near & stay) | (wrapped & ~stay);
  }
}

// MixColumns of a state stored I pending ShiftRows away (I mod 4): row r + d of
// a column sits d*I columns to the right of row r. With t = a ^ a(row+1), the
// column becomes 2t ^ a(row+1) ^ t(row+2).
template <int I, class W>
KALTOR_CT_INLINE void mixColumns(W q[8]) {
  W a1[8];
  W t[8];
  KALTOR_CT_UNROLL
  for (int b = 0; b < 8; ++b) {
    shiftRowsCols<1, I % 4>(q[b], a1[b]);
    t[b] = q[b] ^ a1[b];
  }
  KALTOR_CT_UNROLL
  for (int b = 0; b < 8; ++b) {
    shiftRowsCols<2, (2 * I) % 4>(t[b], q[b]);
    q[b] ^= a1[b];
  }
  // 2t: each plane moves up one bit; the top bit folds back as 0x1b.
  q[0] ^= t[7];
  q[1] ^= t[0] ^ t[7];
  q[2] ^= t[1];
  q[3] ^= t[2] ^ t[7];
  q[4] ^= t[3] ^ t[7];
  q[5] ^= t[4];
  q[6] ^= t[5];
  q[7] ^= t[6];
}

// 2x of every byte: each plane moves up one bit; the top bit folds back as 0x1b.
template <class W>
KALTOR_CT_INLINE void timesTwo(const W a[8], W y[8]) {
  y[0] = a[7];
  y[1] = a[0] ^ a[7];
  y[2] = a[1];
  y[3] = a[2] ^ a[7];
  y[4] = a[3] ^ a[7];
  y[5] = a[4];
  y[6] = a[5];
  y[7] = a[6];
}

// InvMixColumns in the same frames. Rows r and r+2 first: with w = a(row+2) and
// u = a ^ w, the column is A ^ B(row+1) for B = 11a ^ 9w = 9u ^ 2a and
// A = 14a ^ 13w = B ^ 4u ^ a; two rotations per plane instead of three.
template <int I, class W>
KALTOR_CT_INLINE void invMixColumns(W q[8]) {
  W u[8];
  KALTOR_CT_UNROLL
  for (int b = 0; b < 8; ++b) {
    shiftRowsCols<2, (2 * I) % 4>(q[b], u[b]);
    u[b] ^= q[b];
  }
  W u2[8];
  W u4[8];
  W u8[8];
  W a2[8];
  timesTwo(u, u2);
  timesTwo(u2, u4);
  timesTwo(u4, u8);
  timesTwo(q, a2);
  KALTOR_CT_UNROLL
  for (int b = 0; b < 8; ++b) {
    const W bb = u8[b] ^ u[b] ^ a2[b];
    W next;
    shiftRowsCols<1, I % 4>(bb, next);
    q[b] ^= bb ^ u4[b] ^ next;
  }
}

// ShiftRows twice: rows 1 and 3 move by two columns. The fix-up at the end of
// 10 and 14 rounds in either direction (12 need none).
template <class W>
KALTOR_CT_INLINE void shiftRowsTwice(W q[8]) {
  KALTOR_CT_UNROLL
  for (int b = 0; b < 8; ++b) {
    W moved;
    shiftRowsCols<0, 2>(q[b], moved);
    q[b] = (q[b] & kEvenRows) | (moved & ~kEvenRows);
  }
}
}  // namespace kaltor::cipher::ct
