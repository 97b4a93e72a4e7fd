// The bitsliced AES of the constant-time implementations ct64, ct128 and ct256
// (aes_ct64.cpp, aes_ct128.cpp, aes_ct256.cpp), generic over its word type W:
// std::uint64_t, or a GCC/Clang vector of two or four of them. Constant-time,
// key schedule included. ECB and CBC deciphering fill whole batches; single
// blocks, CFB-1 and CBC enciphering run the 64-bit batch with one live block.
// Each 64-bit lane carries four blocks as eight bit planes (Kaesper and Schwabe,
// 2009): plane b holds bit b of all 64 bytes, the bit of row r, column c of block
// j at position 16r + 4c + j. SubBytes is the Boyar-Peralta circuit over the
// planes; MixColumns is rotations and xors; there is no table, no branch and no
// memory index that depends on the key or the data.
//
// ShiftRows is never done in the rounds (fixslicing, Adomnicai and Peyrin,
// 2020): after k rounds the state is stored in the frame of k pending ShiftRows,
// which MixColumns and the round keys (laid out for their round by the key
// schedule) take into account, and one fix-up at the end brings the block back.
//
// Everything here is inlined into its caller, so that a function compiled for
// AVX2 keeps its 32-byte vectors in registers and no vector ever crosses a
// function boundary built without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cipher/wipe.h"

#define KALTOR_CT_INLINE [[gnu::always_inline]] inline
// Loops over planes and words unrolled whatever the optimisation level, so that
// the planes stay in registers rather than in an indexed array.
#define KALTOR_CT_UNROLL _Pragma("GCC unroll 16")

namespace cipher::ct {

// Lanes of 64 bits in W, and blocks per batch: four per lane.
template <class W>
inline constexpr std::size_t kLanes = sizeof(W) / 8;
template <class W>
inline constexpr std::size_t kBatch = 4 * kLanes<W>;

// Bitsliced round keys: round r is eight 64-bit planes at byte 64r (one lane,
// all four blocks alike), so (rounds + 1) * 64 bytes.
inline constexpr std::size_t kRoundKeyBytes = 64;

// Fills `schedule` with the bitsliced round keys of the keyBits/8 key bytes
// `k` for `direction` (0 enciphering, 1 deciphering; each lays round keys out
// for its own order of frames). Constant-time: SubWord runs the bitsliced
// S-box. Needs (keyBits / 32 + 7) * 64 bytes, at most 960.
void scheduleKey(const std::uint8_t* k, int keyBits, std::uint8_t direction,
                 std::uint8_t* schedule);

// One block at a time, through the 64-bit batch with one live block: single
// blocks (also CFB-1) and CBC enciphering, whose blocks depend on each other.
// Arguments as in aes_impl.h.
void encryptOne(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                std::uint8_t out[16]);
void decryptOne(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                std::uint8_t out[16]);
void encryptCbcOne(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                   const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);

// Masks of the positions whose bit m is 0, for m = 0..5.
inline constexpr std::uint64_t kLowHalf[6] = {
    0x5555555555555555, 0x3333333333333333, 0x0F0F0F0F0F0F0F0F,
    0x00FF00FF00FF00FF, 0x0000FFFF0000FFFF, 0x00000000FFFFFFFF,
};

// Positions of the columns below c (c = 1..3) in every row.
inline constexpr std::uint64_t kColumnsBelow[4] = {
    0,
    0x000F000F000F000F,
    0x00FF00FF00FF00FF,
    0x0FFF0FFF0FFF0FFF,
};

// Rows 0 and 2.
inline constexpr std::uint64_t kEvenRows = 0x0000FFFF0000FFFF;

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

// The S-box circuit of Boyar and Peralta (depth 16): a linear layer from the
// byte to 22 signals, a shared inversion in GF(2^4)^2 (34 ANDs), a linear layer
// back to the byte. The middle is the same for the inverse S-box: since
// S(x) = A(x^-1) ^ 0x63, the inverse is x^-1 of A^-1(y ^ 0x63), and only the
// outer layers change. The outer layers are straight-line xor programs for
// those linear maps, found with the Boyar-Peralta distance heuristic: the top
// layers in 23 xors each (the published forward one has 27, and A^-1 in front
// of it would add 16), the bottom layers in 29 and 30 (published: 38); each is
// written output by output, so that few values are live at once. The tests
// check both S-boxes on every byte.
template <class W>
struct SboxSignals {
  W t1, t2, t3, t4, t6, t8, t9, t10, t13, t14, t15, t16, t17, t19, t20, t22, t23, t24, t25, t26,
      t27, u7;
};

template <class W>
struct SboxProducts {
  W m46, m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58, m59, m60, m61, m62, m63;
};

template <class W>
KALTOR_CT_INLINE void sboxMiddle(const SboxSignals<W>& t, SboxProducts<W>& m) {
  const W m1 = t.t13 & t.t6;
  const W m2 = t.t23 & t.t8;
  const W m3 = t.t14 ^ m1;
  const W m4 = t.t19 & t.u7;
  const W m5 = m4 ^ m1;
  const W m6 = t.t3 & t.t16;
  const W m7 = t.t22 & t.t9;
  const W m8 = t.t26 ^ m6;
  const W m9 = t.t20 & t.t17;
  const W m10 = m9 ^ m6;
  const W m11 = t.t1 & t.t15;
  const W m12 = t.t4 & t.t27;
  const W m13 = m12 ^ m11;
  const W m14 = t.t2 & t.t10;
  const W m15 = m14 ^ m11;
  const W m16 = m3 ^ m2;
  const W m17 = m5 ^ t.t24;
  const W m18 = m8 ^ m7;
  const W m19 = m10 ^ m15;
  const W m20 = m16 ^ m13;
  const W m21 = m17 ^ m15;
  const W m22 = m18 ^ m13;
  const W m23 = m19 ^ t.t25;
  const W m24 = m22 ^ m23;
  const W m25 = m22 & m20;
  const W m26 = m21 ^ m25;
  const W m27 = m20 ^ m21;
  const W m28 = m23 ^ m25;
  const W m29 = m28 & m27;
  const W m30 = m26 & m24;
  const W m31 = m20 & m23;
  const W m32 = m27 & m31;
  const W m33 = m27 ^ m25;
  const W m34 = m21 & m22;
  const W m35 = m24 & m34;
  const W m36 = m24 ^ m25;
  const W m37 = m21 ^ m29;
  const W m38 = m32 ^ m33;
  const W m39 = m23 ^ m30;
  const W m40 = m35 ^ m36;
  const W m41 = m38 ^ m40;
  const W m42 = m37 ^ m39;
  const W m43 = m37 ^ m38;
  const W m44 = m39 ^ m40;
  const W m45 = m42 ^ m41;
  m.m46 = m44 & t.t6;
  m.m47 = m40 & t.t8;
  m.m48 = m39 & t.u7;
  m.m49 = m43 & t.t16;
  m.m50 = m38 & t.t9;
  m.m51 = m37 & t.t17;
  m.m52 = m42 & t.t15;
  m.m53 = m45 & t.t27;
  m.m54 = m41 & t.t10;
  m.m55 = m44 & t.t13;
  m.m56 = m40 & t.t23;
  m.m57 = m39 & t.t19;
  m.m58 = m43 & t.t3;
  m.m59 = m38 & t.t22;
  m.m60 = m37 & t.t20;
  m.m61 = m42 & t.t1;
  m.m62 = m45 & t.t4;
  m.m63 = m41 & t.t2;
}

// The S-box on every byte; u0 is the most significant bit. Without `Constant`
// the 0x63 is left out (the rounds take it from their round keys).
template <bool Constant = true, class W>
KALTOR_CT_INLINE void subBytes(W q[8]) {
  const W u0 = q[7], u1 = q[6], u2 = q[5], u3 = q[4];
  const W u4 = q[3], u5 = q[2], u6 = q[1], u7 = q[0];
  SboxSignals<W> t;
  const W s0 = u0 ^ u3;
  t.t1 = s0;
  const W s1 = u0 ^ u5;
  t.t2 = s1;
  const W s2 = u0 ^ u6;
  t.t3 = s2;
  const W s3 = u3 ^ u5;
  t.t4 = s3;
  const W s4 = s2 ^ s3;
  const W s5 = u4 ^ s4;
  const W s7 = u5 ^ s5;
  t.t6 = s7;
  const W s8 = u7 ^ s7;
  t.t8 = s8;
  const W s11 = u1 ^ u2;
  const W s12 = u7 ^ s11;
  t.t9 = s12;
  const W s17 = s7 ^ s11;
  t.t10 = s17;
  t.t13 = s4;
  const W s6 = u1 ^ s5;
  t.t14 = s6;
  const W s9 = s0 ^ s6;
  t.t15 = s9;
  const W s19 = s9 ^ s11;
  t.t16 = s19;
  const W s10 = u7 ^ s9;
  t.t17 = s10;
  const W s14 = u3 ^ s12;
  t.t19 = s14;
  const W s13 = u0 ^ s12;
  t.t20 = s13;
  const W s15 = u6 ^ s12;
  t.t22 = s15;
  const W s16 = s1 ^ s15;
  t.t23 = s16;
  const W s18 = s1 ^ s17;
  t.t24 = s18;
  const W s20 = u0 ^ s19;
  t.t25 = s20;
  const W s21 = u6 ^ s20;
  t.t26 = s21;
  const W s22 = s7 ^ s19;
  t.t27 = s22;
  t.u7 = u7;
  SboxProducts<W> m;
  sboxMiddle(t, m);
  const W b0 = m.m61 ^ m.m62;
  const W b12 = m.m59 ^ b0;
  const W b5 = m.m46 ^ m.m48;
  const W b11 = m.m49 ^ m.m51;
  const W b16 = b5 ^ b11;
  const W b18 = b12 ^ b16;
  const W b19 = m.m58 ^ b18;
  q[0] = b19;
  const W b6 = m.m58 ^ b5;
  const W b13 = m.m54 ^ b6;
  const W b14 = m.m52 ^ b13;
  const W b1 = m.m56 ^ b0;
  const W b2 = m.m55 ^ b1;
  const W b3 = m.m50 ^ b2;
  const W b4 = m.m49 ^ b3;
  const W b9 = m.m52 ^ m.m53;
  const W b10 = b4 ^ b9;
  const W b20 = b2 ^ b10;
  const W b24 = b14 ^ b20;
  const W b25 = b18 ^ b24;
  q[1] = b25;
  const W b15 = m.m60 ^ b14;
  const W b26 = b1 ^ b20;
  const W b27 = m.m57 ^ b26;
  const W b28 = b15 ^ b27;
  q[2] = b28;
  const W b7 = m.m46 ^ m.m47;
  const W b8 = b4 ^ b7;
  const W b17 = b8 ^ b16;
  q[3] = b17;
  q[4] = b8;
  const W b22 = m.m61 ^ b15;
  const W b23 = m.m63 ^ b22;
  q[5] = b23;
  const W b21 = b8 ^ b20;
  q[6] = b21;
  q[7] = b10;
  if constexpr (Constant) {
    // 0x63: planes 0, 1, 5 and 6 complemented.
    q[0] = ~q[0];
    q[1] = ~q[1];
    q[5] = ~q[5];
    q[6] = ~q[6];
  }
}

// The inverse S-box on every byte; without `Constant`, of bytes that already
// had 0x63 added (by the round key).
template <bool Constant = true, class W>
KALTOR_CT_INLINE void invSubBytes(W q[8]) {
  // y ^ 0x63; the rest of A^-1 is in the linear layer.
  W y[8];
  KALTOR_CT_UNROLL
  for (int b = 0; b < 8; ++b) y[b] = q[b];
  if constexpr (Constant) {
    y[0] = ~y[0];
    y[1] = ~y[1];
    y[5] = ~y[5];
    y[6] = ~y[6];
  }
  SboxSignals<W> t;
  const W a1 = y[3] ^ y[4];
  t.t1 = a1;
  const W a7 = y[6] ^ y[7];
  t.t2 = a7;
  const W a2 = y[0] ^ a1;
  const W a3 = y[1] ^ a2;
  t.t3 = a3;
  const W a8 = y[4] ^ a7;
  const W a9 = y[3] ^ a8;
  t.t4 = a9;
  const W a17 = y[2] ^ y[7];
  const W a18 = y[5] ^ a17;
  const W a19 = a8 ^ a18;
  t.t6 = a19;
  t.t8 = a8;
  t.t9 = a2;
  const W a0 = y[0] ^ y[3];
  const W a10 = a0 ^ a7;
  t.t10 = a10;
  const W a16 = a3 ^ a9;
  t.t13 = a16;
  const W a4 = y[4] ^ y[6];
  const W a11 = a3 ^ a4;
  const W a20 = a11 ^ a17;
  t.t14 = a20;
  const W a21 = a1 ^ a20;
  t.t15 = a21;
  const W a12 = a1 ^ a11;
  const W a13 = y[5] ^ a12;
  const W a15 = a2 ^ a13;
  t.t16 = a15;
  t.t17 = a13;
  t.t19 = a12;
  t.t20 = a11;
  t.t22 = a4;
  const W a5 = y[4] ^ y[7];
  t.t23 = a5;
  t.t24 = a0;
  const W a6 = y[5] ^ a1;
  t.t25 = a6;
  const W a14 = y[1] ^ a13;
  t.t26 = a14;
  const W a22 = a10 ^ a21;
  t.t27 = a22;
  t.u7 = a18;
  SboxProducts<W> m;
  sboxMiddle(t, m);
  const W b13 = m.m57 ^ m.m63;
  const W b21 = m.m55 ^ b13;
  const W b22 = m.m61 ^ b21;
  q[0] = b22;
  const W b0 = m.m52 ^ m.m61;
  const W b1 = m.m58 ^ b0;
  const W b2 = m.m62 ^ b1;
  const W b3 = m.m59 ^ b2;
  const W b7 = m.m49 ^ m.m50;
  const W b11 = b3 ^ b7;
  const W b12 = m.m53 ^ b11;
  q[1] = b12;
  const W b4 = m.m54 ^ b3;
  const W b5 = m.m48 ^ b4;
  const W b10 = m.m47 ^ b7;
  const W b14 = b5 ^ b10;
  const W b6 = m.m46 ^ b5;
  const W b8 = m.m51 ^ b4;
  const W b9 = m.m49 ^ b8;
  const W b15 = b6 ^ b9;
  const W b16 = b14 ^ b15;
  q[2] = b16;
  const W b17 = m.m56 ^ b14;
  const W b26 = m.m62 ^ b17;
  const W b27 = b12 ^ b13;
  const W b28 = b16 ^ b27;
  const W b29 = b26 ^ b28;
  q[3] = b29;
  q[4] = b6;
  const W b18 = m.m60 ^ b17;
  const W b19 = m.m57 ^ m.m59;
  const W b20 = b18 ^ b19;
  q[5] = b20;
  const W b23 = b20 ^ b22;
  const W b24 = m.m52 ^ b3;
  const W b25 = b23 ^ b24;
  q[6] = b25;
  q[7] = b9;
}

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

template <class W>
KALTOR_CT_INLINE void addRoundKey(W q[8], const std::uint8_t* schedule, int round) {
  const std::uint8_t* key = schedule + kRoundKeyBytes * static_cast<std::size_t>(round);
  KALTOR_CT_UNROLL
  for (int b = 0; b < 8; ++b) {
    // One load per plane: a copy of the whole round key to the stack first
    // would make each plane wait for a store to be forwarded.
    std::uint64_t k = 0;
    std::memcpy(&k, key + 8 * b, 8);
    q[b] ^= k;
  }
}

// Round r's key was laid out for frame -r, so round r's MixColumns works in
// frame r. The S-box's 0x63 comes with round keys 1 to `rounds`: MixColumns
// keeps a state of equal bytes as it is (2 ^ 3 ^ 1 ^ 1 = 1).
template <class W>
KALTOR_CT_INLINE void encryptBatch(const std::uint8_t* schedule, int rounds, W q[8]) {
  addRoundKey(q, schedule, 0);
  for (int r = 1; r < rounds; ++r) {
    subBytes<false>(q);
    switch (r & 3) {
      case 0:
        mixColumns<0>(q);
        break;
      case 1:
        mixColumns<1>(q);
        break;
      case 2:
        mixColumns<2>(q);
        break;
      default:
        mixColumns<3>(q);
        break;
    }
    addRoundKey(q, schedule, r);
  }
  subBytes<false>(q);
  addRoundKey(q, schedule, rounds);
  if ((rounds & 3) == 2) shiftRowsTwice(q);
}

// The inverse cipher in its direct order (FIPS-197 5.3), on the round keys as
// the expansion gives them: each InvShiftRows skipped moves the frame one back,
// and round key r was laid out for rounds - r of them. Round keys `rounds` to 1
// bring the 0x63 the inverse S-box takes off first; InvMixColumns keeps it
// (14 ^ 11 ^ 13 ^ 9 = 1).
template <class W>
KALTOR_CT_INLINE void decryptBatch(const std::uint8_t* schedule, int rounds, W q[8]) {
  addRoundKey(q, schedule, rounds);
  invSubBytes<false>(q);
  for (int r = rounds - 1; r > 0; --r) {
    addRoundKey(q, schedule, r);
    switch ((r - rounds) & 3) {
      case 0:
        invMixColumns<0>(q);
        break;
      case 1:
        invMixColumns<1>(q);
        break;
      case 2:
        invMixColumns<2>(q);
        break;
      default:
        invMixColumns<3>(q);
        break;
    }
    invSubBytes<false>(q);
  }
  addRoundKey(q, schedule, 0);
  if ((rounds & 3) == 2) shiftRowsTwice(q);
}

template <bool Decrypt, class W>
KALTOR_CT_INLINE void runBatch(const std::uint8_t* schedule, int rounds, W q[8]) {
  if constexpr (Decrypt) {
    decryptBatch(schedule, rounds, q);
  } else {
    encryptBatch(schedule, rounds, q);
  }
}

// ECB: whole batches straight from `in` to `out`, a last part batch through a
// zero-filled buffer. Every batch is read before it is written, so in == out
// works.
template <bool Decrypt, class W>
KALTOR_CT_INLINE void runEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                             std::uint8_t* out, std::size_t blocks) {
  constexpr std::size_t batch = kBatch<W>;
  W q[8];
  for (; blocks >= batch; blocks -= batch, in += 16 * batch, out += 16 * batch) {
    loadBatch(in, q);
    runBatch<Decrypt>(schedule, rounds, q);
    storeBatch(q, out);
  }
  if (blocks == 0) return;
  alignas(64) std::uint8_t part[16 * batch] = {};
  std::memcpy(part, in, 16 * blocks);
  loadBatch(part, q);
  runBatch<Decrypt>(schedule, rounds, q);
  storeBatch(q, part);
  std::memcpy(out, part, 16 * blocks);
  wipe(part, sizeof part);
}

// CBC deciphering a batch at a time: the ciphertext of the batch is kept before
// the output may overwrite it, for the chaining of this batch and the next.
template <class W>
KALTOR_CT_INLINE void decryptCbc(const std::uint8_t* schedule, int rounds,
                                 const std::uint8_t iv[16], const std::uint8_t* in,
                                 std::uint8_t* out, std::size_t blocks) {
  constexpr std::size_t batch = kBatch<W>;
  alignas(64) std::uint8_t chain[16 * (batch + 1)];
  alignas(64) std::uint8_t plain[16 * batch];
  W q[8];
  std::memcpy(chain, iv, 16);
  while (blocks > 0) {
    const std::size_t n = blocks < batch ? blocks : batch;
    std::memcpy(chain + 16, in, 16 * n);
    if (n < batch) std::memset(chain + 16 * (n + 1), 0, 16 * (batch - n));
    loadBatch(chain + 16, q);
    decryptBatch(schedule, rounds, q);
    storeBatch(q, plain);
    for (std::size_t i = 0; i < 16 * n; ++i) out[i] = plain[i] ^ chain[i];
    std::memcpy(chain, chain + 16 * n, 16);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
  wipe(chain, sizeof chain);
  wipe(plain, sizeof plain);
}

}  // namespace cipher::ct
