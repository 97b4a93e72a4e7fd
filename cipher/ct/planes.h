// SPDX-License-Identifier: MIT
// Blocks to bit planes and back, for the bitsliced AES. Constant-time.
//
// W is std::uint64_t, or a GCC/Clang vector of two or four of them; fixed
// shifts and masks, no index depends on the data.
//
// Each 64-bit lane carries four blocks as eight bit planes (Kaesper and Schwabe,
// 2009): plane b holds bit b of all 64 bytes, the bit of row r, column c of block
// j at position 16r + 4c + j.
//
// Everything in cipher/ct/ is inlined into its caller, so that a function
// compiled for AVX2 keeps its 32-byte vectors in registers and no vector ever
// crosses a function boundary built without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#define KALTOR_CT_INLINE [[gnu::always_inline]] inline

// Loops over planes and words unrolled whatever the optimisation level, so that
// the planes stay in registers rather than in an indexed array.
#define KALTOR_CT_UNROLL _Pragma("GCC unroll 16")

namespace kaltor::cipher::ct {

// Lanes of 64 bits in W, and blocks per batch: four per lane.
template <class W>
inline constexpr std::size_t kLanes = sizeof(W) / 8;
template <class W>
inline constexpr std::size_t kBatch = 4 * kLanes<W>;

// Masks of the positions whose bit m is 0, for m = 0..5.
inline constexpr std::uint64_t kLowHalf[6] = {
    0x5555555555555555, 0x3333333333333333, 0x0F0F0F0F0F0F0F0F,
    0x00FF00FF00FF00FF, 0x0000FFFF0000FFFF, 0x00000000FFFFFFFF,
};

// Eight bytes as a number, the first byte lowest, on either byte order. One load
// (and a byte swap on big-endian hosts): GCC does not merge byte-wise loads
// that end up in vector lanes.
KALTOR_CT_INLINE std::uint64_t loadLe64(const std::uint8_t* p) {
  std::uint64_t x = 0;
  std::memcpy(&x, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  return x;
}

KALTOR_CT_INLINE void storeLe64(std::uint8_t* p, std::uint64_t x) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  std::memcpy(p, &x, 8);
}

// Swaps the bits of `a` whose position has bit log2(S) set with the bits of `b`
// whose position has it clear.
template <int S, std::uint64_t M, class W>
KALTOR_CT_INLINE void swapMove(W& a, W& b) {
  const W t = ((a >> S) ^ b) & M;
  b ^= t;
  a ^= t << S;
}

// Exchanges bit K of the word index with bit M of the bit position, over all
// eight words.
template <int K, int M, class W>
KALTOR_CT_INLINE void exchange(W q[8]) {
  KALTOR_CT_UNROLL
  for (int w = 0; w < 8; ++w) {
    if ((w & (1 << K)) == 0) swapMove<(1 << M), kLowHalf[M]>(q[w], q[w | (1 << K)]);
  }
}

// Words j + 4h, h the half of block j's bytes, to planes, and back: each step
// exchanges one bit of the word index with one of the position, taking the
// position from (c0 r1 r0 b2 b1 b0) and the word from (h j1 j0) to
// (r1 r0 c1 c0 j1 j0) and (b2 b1 b0). Each step is its own inverse, so the
// way back takes them in reverse.
inline constexpr int kPlaneSteps[6][2] = {{2, 3}, {2, 4}, {2, 5}, {2, 2}, {0, 0}, {1, 1}};

template <class W, std::size_t... I>
KALTOR_CT_INLINE void exchangeSteps(W q[8], std::index_sequence<I...>) {
  (exchange<kPlaneSteps[I][0], kPlaneSteps[I][1]>(q), ...);
}

template <class W>
KALTOR_CT_INLINE void toPlanes(W q[8]) {
  exchangeSteps(q, std::index_sequence<0, 1, 2, 3, 4, 5>());
}

template <class W>
KALTOR_CT_INLINE void fromPlanes(W q[8]) {
  exchangeSteps(q, std::index_sequence<5, 4, 3, 2, 1, 0>());
}

// Reads kBatch<W> blocks from `in` into planes; lane l takes blocks 4l..4l+3.
template <class W>
KALTOR_CT_INLINE void loadBatch(const std::uint8_t* in, W q[8]) {
  constexpr std::size_t lanes = kLanes<W>;
  std::uint64_t words[8][lanes];
  KALTOR_CT_UNROLL
  for (std::size_t i = 0; i < 8 * lanes; ++i) {
    // Half h of block j of lane l, at byte 8i.
    const std::size_t l = i / 8, j = (i / 2) % 4, h = i % 2;
    words[j + 4 * h][l] = loadLe64(in + 8 * i);
  }
  KALTOR_CT_UNROLL
  for (std::size_t w = 0; w < 8; ++w) std::memcpy(&q[w], words[w], sizeof(W));
  toPlanes(q);
}

template <class W>
KALTOR_CT_INLINE void storeBatch(const W planes[8], std::uint8_t* out) {
  constexpr std::size_t lanes = kLanes<W>;
  W q[8];
  KALTOR_CT_UNROLL
  for (std::size_t w = 0; w < 8; ++w) q[w] = planes[w];
  fromPlanes(q);
  std::uint64_t words[8][lanes];
  KALTOR_CT_UNROLL
  for (std::size_t w = 0; w < 8; ++w) std::memcpy(words[w], &q[w], sizeof(W));
  KALTOR_CT_UNROLL
  for (std::size_t i = 0; i < 8 * lanes; ++i) {
    const std::size_t l = i / 8, j = (i / 2) % 4, h = i % 2;
    storeLe64(out + 8 * i, words[j + 4 * h][l]);
  }
}

}  // namespace kaltor::cipher::ct
