// The bitsliced AES of the constant-time implementations (aes_ct.h), generic over
// its word type W: std::uint64_t, or a GCC/Clang vector of two or four of them.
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

KALTOR_CT_INLINE std::uint64_t loadLe64(const std::uint8_t* p) {
  std::uint64_t x = 0;
  KALTOR_CT_UNROLL
  for (int i = 7; i >= 0; --i) x = (x << 8) | p[i];
  return x;
}

KALTOR_CT_INLINE void storeLe64(std::uint8_t* p, std::uint64_t x) {
  KALTOR_CT_UNROLL
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(x >> (8 * i));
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
  for (int w = 0; w < 8; ++w)
    if ((w & (1 << K)) == 0) swapMove<(1 << M), kLowHalf[M]>(q[w], q[w | (1 << K)]);
}

// Words j + 4h, h the half of block j's bytes, to planes, and back: each step
// exchanges one bit of the word index with one of the position, taking the
// position from (c0 r1 r0 b2 b1 b0) and the word from (h j1 j0) to
// (r1 r0 c1 c0 j1 j0) and (b2 b1 b0).
template <class W>
KALTOR_CT_INLINE void toPlanes(W q[8]) {
  exchange<2, 3>(q);
  exchange<2, 4>(q);
  exchange<2, 5>(q);
  exchange<2, 2>(q);
  exchange<0, 0>(q);
  exchange<1, 1>(q);
}

template <class W>
KALTOR_CT_INLINE void fromPlanes(W q[8]) {
  exchange<1, 1>(q);
  exchange<0, 0>(q);
  exchange<2, 2>(q);
  exchange<2, 5>(q);
  exchange<2, 4>(q);
  exchange<2, 3>(q);
}

// Reads kBatch<W> blocks from `in` into planes; lane l takes blocks 4l..4l+3.
template <class W>
KALTOR_CT_INLINE void loadBatch(const std::uint8_t* in, W q[8]) {
  constexpr std::size_t lanes = kLanes<W>;
  std::uint64_t words[8][lanes];
  KALTOR_CT_UNROLL
  for (std::size_t l = 0; l < lanes; ++l) KALTOR_CT_UNROLL
  for (std::size_t j = 0; j < 4; ++j) KALTOR_CT_UNROLL
  for (std::size_t h = 0; h < 2; ++h) words[j + 4 * h][l] = loadLe64(in + 64 * l + 16 * j + 8 * h);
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
  for (std::size_t l = 0; l < lanes; ++l) KALTOR_CT_UNROLL
  for (std::size_t j = 0; j < 4; ++j) KALTOR_CT_UNROLL
  for (std::size_t h = 0; h < 2; ++h) storeLe64(out + 64 * l + 16 * j + 8 * h, words[j + 4 * h][l]);
}

// The AES S-box on every byte: the circuit of Boyar and Peralta (a top linear
// layer, a shared inversion in GF(2^4)^2, a bottom linear layer; 113 gates, the
// 0x63 of the affine map folded into four complemented outputs). u0 is the most
// significant bit.
template <class W>
KALTOR_CT_INLINE void subBytes(W q[8]) {
  const W u0 = q[7], u1 = q[6], u2 = q[5], u3 = q[4];
  const W u4 = q[3], u5 = q[2], u6 = q[1], u7 = q[0];

  const W t1 = u0 ^ u3;
  const W t2 = u0 ^ u5;
  const W t3 = u0 ^ u6;
  const W t4 = u3 ^ u5;
  const W t5 = u4 ^ u6;
  const W t6 = t1 ^ t5;
  const W t7 = u1 ^ u2;
  const W t8 = u7 ^ t6;
  const W t9 = u7 ^ t7;
  const W t10 = t6 ^ t7;
  const W t11 = u1 ^ u5;
  const W t12 = u2 ^ u5;
  const W t13 = t3 ^ t4;
  const W t14 = t6 ^ t11;
  const W t15 = t5 ^ t11;
  const W t16 = t5 ^ t12;
  const W t17 = t9 ^ t16;
  const W t18 = u3 ^ u7;
  const W t19 = t7 ^ t18;
  const W t20 = t1 ^ t19;
  const W t21 = u6 ^ u7;
  const W t22 = t7 ^ t21;
  const W t23 = t2 ^ t22;
  const W t24 = t2 ^ t10;
  const W t25 = t20 ^ t17;
  const W t26 = t3 ^ t16;
  const W t27 = t1 ^ t12;

  const W m1 = t13 & t6;
  const W m2 = t23 & t8;
  const W m3 = t14 ^ m1;
  const W m4 = t19 & u7;
  const W m5 = m4 ^ m1;
  const W m6 = t3 & t16;
  const W m7 = t22 & t9;
  const W m8 = t26 ^ m6;
  const W m9 = t20 & t17;
  const W m10 = m9 ^ m6;
  const W m11 = t1 & t15;
  const W m12 = t4 & t27;
  const W m13 = m12 ^ m11;
  const W m14 = t2 & t10;
  const W m15 = m14 ^ m11;
  const W m16 = m3 ^ m2;
  const W m17 = m5 ^ t24;
  const W m18 = m8 ^ m7;
  const W m19 = m10 ^ m15;
  const W m20 = m16 ^ m13;
  const W m21 = m17 ^ m15;
  const W m22 = m18 ^ m13;
  const W m23 = m19 ^ t25;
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
  const W m46 = m44 & t6;
  const W m47 = m40 & t8;
  const W m48 = m39 & u7;
  const W m49 = m43 & t16;
  const W m50 = m38 & t9;
  const W m51 = m37 & t17;
  const W m52 = m42 & t15;
  const W m53 = m45 & t27;
  const W m54 = m41 & t10;
  const W m55 = m44 & t13;
  const W m56 = m40 & t23;
  const W m57 = m39 & t19;
  const W m58 = m43 & t3;
  const W m59 = m38 & t22;
  const W m60 = m37 & t20;
  const W m61 = m42 & t1;
  const W m62 = m45 & t4;
  const W m63 = m41 & t2;

  const W l0 = m61 ^ m62;
  const W l1 = m50 ^ m56;
  const W l2 = m46 ^ m48;
  const W l3 = m47 ^ m55;
  const W l4 = m54 ^ m58;
  const W l5 = m49 ^ m61;
  const W l6 = m62 ^ l5;
  const W l7 = m46 ^ l3;
  const W l8 = m51 ^ m59;
  const W l9 = m52 ^ m53;
  const W l10 = m53 ^ l4;
  const W l11 = m60 ^ l2;
  const W l12 = m48 ^ m51;
  const W l13 = m50 ^ l0;
  const W l14 = m52 ^ m61;
  const W l15 = m55 ^ l1;
  const W l16 = m56 ^ l0;
  const W l17 = m57 ^ l1;
  const W l18 = m58 ^ l8;
  const W l19 = m63 ^ l4;
  const W l20 = l0 ^ l1;
  const W l21 = l1 ^ l7;
  const W l22 = l3 ^ l12;
  const W l23 = l18 ^ l2;
  const W l24 = l15 ^ l9;
  const W l25 = l6 ^ l10;
  const W l26 = l7 ^ l9;
  const W l27 = l8 ^ l10;
  const W l28 = l11 ^ l14;
  const W l29 = l11 ^ l17;

  q[7] = l6 ^ l24;
  q[6] = ~(l16 ^ l26);
  q[5] = ~(l19 ^ l28);
  q[4] = l6 ^ l21;
  q[3] = l20 ^ l22;
  q[2] = l25 ^ l29;
  q[1] = ~(l13 ^ l27);
  q[0] = ~(l6 ^ l23);
}

// The affine map g(z) = A^-1(z ^ 0x63), its own part of the inverse S-box:
// Si = g o S o g, since S(x) = A(x^-1) ^ 0x63. Bit b of g(z) is bits b-1, b-3
// and b-6 of z, complemented for the 1 bits of 0x05.
template <class W>
KALTOR_CT_INLINE void inverseAffine(W q[8]) {
  W z[8];
  KALTOR_CT_UNROLL
  for (int b = 0; b < 8; ++b) z[b] = q[b];
  KALTOR_CT_UNROLL
  for (int b = 0; b < 8; ++b) q[b] = z[(b + 7) & 7] ^ z[(b + 5) & 7] ^ z[(b + 2) & 7];
  q[0] = ~q[0];
  q[2] = ~q[2];
}

template <class W>
KALTOR_CT_INLINE void invSubBytes(W q[8]) {
  inverseAffine(q);
  subBytes(q);
  inverseAffine(q);
}

// Results go through references: a function that took or returned a 32-byte
// vector by value would be one with a calling convention of its own.
template <int N, class W>
KALTOR_CT_INLINE void rotateRight(const W& x, W& y) {
  if constexpr (N == 0) {
    y = x;
  } else {
    y = (x >> N) | (x << (64 - N));
  }
}

// Moves the byte of row r + D, column c + E (both mod 4) to row r, column c: a
// rotation of the whole lane where no column wraps, another where one does.
template <int D, int E, class W>
KALTOR_CT_INLINE void shiftRowsCols(const W& x, W& y) {
  if constexpr (E == 0) {
    rotateRight<(16 * D) % 64>(x, y);
  } else {
    constexpr std::uint64_t stay = kColumnsBelow[4 - E];
    W near;
    W wrapped;
    rotateRight<(16 * D + 4 * E) % 64>(x, near);
    rotateRight<(16 * D + 4 * E + 48) % 64>(x, wrapped);
    // A select with one mask: a 64-bit constant costs a register on x86-64.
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
// frame r.
template <class W>
KALTOR_CT_INLINE void encryptBatch(const std::uint8_t* schedule, int rounds, W q[8]) {
  addRoundKey(q, schedule, 0);
  for (int r = 1; r < rounds; ++r) {
    subBytes(q);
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
  subBytes(q);
  addRoundKey(q, schedule, rounds);
  if ((rounds & 3) == 2) shiftRowsTwice(q);
}

// The inverse cipher in its direct order (FIPS-197 5.3), on the round keys as
// the expansion gives them: each InvShiftRows skipped moves the frame one back,
// and round key r was laid out for rounds - r of them.
template <class W>
KALTOR_CT_INLINE void decryptBatch(const std::uint8_t* schedule, int rounds, W q[8]) {
  addRoundKey(q, schedule, rounds);
  invSubBytes(q);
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
    invSubBytes(q);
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
