// SPDX-License-Identifier: MIT
// The vaes entry's 512-bit width: four blocks per register, x86-64 with AVX-512. Constant-time.
//
// The same round key in all four lanes, thirty-two blocks in flight, for ECB both ways and CBC
// deciphering; AVX-512's thirty-two registers hold the round keys and the blocks together. The
// rest of a call (fewer than thirty-two blocks) goes to the 256-bit width, and single blocks, CBC
// enciphering and the key schedule are the AES-NI entry's. Round-key layout and contracts:
// aes_ni_blocks.h.
#include "cipher/aes_impl.h"
#include "cipher/aes_ni_blocks.h"
#include "cipher/aes_vaes_widths.h"

#if defined(__x86_64__)

#include <cpuid.h>

#include "cipher/rounds.h"

// Only these functions may use the 512-bit instructions (see KALTOR_NI_TARGET).
#define KALTOR_ZMM_TARGET __attribute__((target("aes,avx,avx2,vaes,avx512f")))

namespace kaltor::cipher {

namespace {

KALTOR_ZMM_TARGET inline __m512i loadZmm(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

KALTOR_ZMM_TARGET inline void storeZmm(std::uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

// GCC 12 warns of the "undefined" vector inside its own _mm512_broadcast_i32x4,
// _mm512_alignr_epi64 and _mm512_extracti32x4_epi32 once they are inlined; the
// zero-masking forms under a full mask are the same instructions without it.
constexpr __mmask16 kAllDwords = 0xffff;
constexpr __mmask8 kAllQwords = 0xff;
constexpr __mmask8 kLowDwords = 0xf;

KALTOR_ZMM_TARGET inline __m512i broadcastBlock(__m128i v) {
  return _mm512_maskz_broadcast_i32x4(kAllDwords, v);
}

template <int R>
KALTOR_ZMM_TARGET inline void loadZmmKeys(const std::uint8_t* schedule, __m512i (&k)[R + 1]) {
  for (int r = 0; r <= R; ++r) k[r] = broadcastBlock(niLoad(schedule + 16 * r));
}

constexpr int kZmmRegisters = 8;
constexpr std::size_t kZmmBlocks = 4 * kZmmRegisters;

template <int R>
KALTOR_ZMM_TARGET inline void zmmEncryptRun(const __m512i (&k)[R + 1], const std::uint8_t* in,
                                            std::uint8_t* out) {
  __m512i s[kZmmRegisters];
  for (int i = 0; i < kZmmRegisters; ++i) s[i] = _mm512_xor_si512(loadZmm(in + 64 * i), k[0]);
  KALTOR_ROUND_LOOP
  for (int r = 1; r < R; ++r)
    for (int i = 0; i < kZmmRegisters; ++i) s[i] = _mm512_aesenc_epi128(s[i], k[r]);
  for (int i = 0; i < kZmmRegisters; ++i)
    storeZmm(out + 64 * i, _mm512_aesenclast_epi128(s[i], k[R]));
}

template <int R>
KALTOR_ZMM_TARGET inline void zmmDecryptRun(const __m512i (&k)[R + 1], const std::uint8_t* in,
                                            std::uint8_t* out) {
  __m512i s[kZmmRegisters];
  for (int i = 0; i < kZmmRegisters; ++i) s[i] = _mm512_xor_si512(loadZmm(in + 64 * i), k[R]);
  KALTOR_ROUND_LOOP
  for (int r = R - 1; r > 0; --r)
    for (int i = 0; i < kZmmRegisters; ++i) s[i] = _mm512_aesdec_epi128(s[i], k[r]);
  for (int i = 0; i < kZmmRegisters; ++i)
    storeZmm(out + 64 * i, _mm512_aesdeclast_epi128(s[i], k[0]));
}

// Register i holds blocks 4i to 4i+3, whose chaining values are blocks 4i-1 to
// 4i+2: the last lane of the register before and the first three of its own,
// one valignq; before the first register, the incoming chaining value. All
// input is read before any output is written, which makes in == out work.
template <int R>
KALTOR_ZMM_TARGET inline void zmmDecryptCbcRun(const __m512i (&k)[R + 1], __m128i& chain,
                                               const std::uint8_t* in, std::uint8_t* out) {
  __m512i s[kZmmRegisters];
  __m512i last[kZmmRegisters];
  __m512i previous = broadcastBlock(chain);
  for (int i = 0; i < kZmmRegisters; ++i) {
    const __m512i c = loadZmm(in + 64 * i);
    s[i] = _mm512_xor_si512(c, k[R]);
    last[i] = _mm512_xor_si512(k[0], _mm512_maskz_alignr_epi64(kAllQwords, c, previous, 6));
    previous = c;
  }
  chain = _mm512_maskz_extracti32x4_epi32(kLowDwords, previous, 3);
  KALTOR_ROUND_LOOP
  for (int r = R - 1; r > 0; --r)
    for (int i = 0; i < kZmmRegisters; ++i) s[i] = _mm512_aesdec_epi128(s[i], k[r]);
  for (int i = 0; i < kZmmRegisters; ++i)
    storeZmm(out + 64 * i, _mm512_aesdeclast_epi128(s[i], last[i]));
}

template <int R>
KALTOR_ZMM_TARGET void zmmEncryptEcb(const std::uint8_t* schedule, const std::uint8_t* in,
                                     std::uint8_t* out, std::size_t blocks) {
  __m512i k[R + 1];
  loadZmmKeys<R>(schedule, k);
  for (; blocks >= kZmmBlocks; blocks -= kZmmBlocks, in += 16 * kZmmBlocks, out += 16 * kZmmBlocks)
    zmmEncryptRun<R>(k, in, out);
  if (blocks > 0) aesVaes256.encryptEcb(schedule, R, in, out, blocks);
}

template <int R>
KALTOR_ZMM_TARGET void zmmDecryptEcb(const std::uint8_t* schedule, const std::uint8_t* in,
                                     std::uint8_t* out, std::size_t blocks) {
  __m512i k[R + 1];
  loadZmmKeys<R>(schedule, k);
  for (; blocks >= kZmmBlocks; blocks -= kZmmBlocks, in += 16 * kZmmBlocks, out += 16 * kZmmBlocks)
    zmmDecryptRun<R>(k, in, out);
  if (blocks > 0) aesVaes256.decryptEcb(schedule, R, in, out, blocks);
}

template <int R>
KALTOR_ZMM_TARGET void zmmDecryptCbc(const std::uint8_t* schedule, const std::uint8_t iv[16],
                                     const std::uint8_t* in, std::uint8_t* out,
                                     std::size_t blocks) {
  __m512i k[R + 1];
  loadZmmKeys<R>(schedule, k);
  __m128i chain = niLoad(iv);
  for (; blocks >= kZmmBlocks; blocks -= kZmmBlocks, in += 16 * kZmmBlocks, out += 16 * kZmmBlocks)
    zmmDecryptCbcRun<R>(k, chain, in, out);
  if (blocks == 0) return;
  alignas(16) std::uint8_t next[16];
  niStore(next, chain);
  aesVaes256.decryptCbc(schedule, R, next, in, out, blocks);
}

// AVX-512 Foundation besides VAES and AVX2, and the OS saves the mask registers
// and all 512 bits of the thirty-two vector registers (XCR0 bits 5 to 7).
bool zmmSupported() {
  if (!vaesSupported()) return false;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || (b & bit_AVX512F) == 0) return false;
  return (savedRegisterState() & 0xe6) == 0xe6;
}

void zmmEncryptEcbOf(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { zmmEncryptEcb<r()>(schedule, in, out, blocks); });
}

void zmmDecryptEcbOf(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { zmmDecryptEcb<r()>(schedule, in, out, blocks); });
}

void zmmDecryptCbcOf(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                     const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { zmmDecryptCbc<r()>(schedule, iv, in, out, blocks); });
}

}  // namespace

const AesImpl aesVaes512 = {"vaes512",       AesKind::hardware, true,           kZmmBlocks,
                            zmmSupported,    niScheduleKey,     niEncryptBlock, niDecryptBlock,
                            zmmEncryptEcbOf, zmmDecryptEcbOf,   niEncryptCbc,   zmmDecryptCbcOf};

}  // namespace kaltor::cipher

#else  // not x86-64

const kaltor::cipher::AesImpl kaltor::cipher::aesVaes512 =
    kaltor::cipher::absentImpl("vaes512", kaltor::cipher::AesKind::hardware, 32);

#endif
