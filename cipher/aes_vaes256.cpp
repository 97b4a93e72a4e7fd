// SPDX-License-Identifier: MIT
// The vaes entry's 256-bit width: two blocks per register, x86-64 with AVX2. Constant-time.
//
// The same round key in both halves, sixteen blocks in flight, for ECB both ways and CBC
// deciphering; the rest of a call (fewer than sixteen blocks), single blocks, CBC enciphering (one
// block depends on the last) and the key schedule are the AES-NI entry's. On Zen 3 this doubles the
// throughput of the 128-bit path (bench/cipher_bench prints both).
// Round-key layout and contracts: aes_ni_blocks.h.
#include "cipher/aes_impl.h"
#include "cipher/aes_ni_blocks.h"
#include "cipher/aes_vaes_widths.h"

#if defined(__x86_64__)

#include <cpuid.h>

#include "cipher/rounds.h"

namespace kaltor::cipher {

namespace {

KALTOR_WIDE_TARGET inline __m256i loadWide(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KALTOR_WIDE_TARGET inline void storeWide(std::uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

template <int R>
KALTOR_WIDE_TARGET inline void loadWideKeys(const std::uint8_t* schedule, __m256i (&k)[R + 1]) {
  for (int r = 0; r <= R; ++r) k[r] = _mm256_broadcastsi128_si256(niLoad(schedule + 16 * r));
}

constexpr int kWideRegisters = 8;
constexpr std::size_t kWideBlocks = 2 * kWideRegisters;

template <int R>
KALTOR_WIDE_TARGET inline void wideEncryptRun(const __m256i (&k)[R + 1], const std::uint8_t* in,
                                              std::uint8_t* out) {
  __m256i s[kWideRegisters];
  for (int i = 0; i < kWideRegisters; ++i) s[i] = _mm256_xor_si256(loadWide(in + 32 * i), k[0]);
  KALTOR_ROUND_LOOP
  for (int r = 1; r < R; ++r)
    for (int i = 0; i < kWideRegisters; ++i) s[i] = _mm256_aesenc_epi128(s[i], k[r]);
  for (int i = 0; i < kWideRegisters; ++i)
    storeWide(out + 32 * i, _mm256_aesenclast_epi128(s[i], k[R]));
}

template <int R>
KALTOR_WIDE_TARGET inline void wideDecryptRun(const __m256i (&k)[R + 1], const std::uint8_t* in,
                                              std::uint8_t* out) {
  __m256i s[kWideRegisters];
  for (int i = 0; i < kWideRegisters; ++i) s[i] = _mm256_xor_si256(loadWide(in + 32 * i), k[R]);
  KALTOR_ROUND_LOOP
  for (int r = R - 1; r > 0; --r)
    for (int i = 0; i < kWideRegisters; ++i) s[i] = _mm256_aesdec_epi128(s[i], k[r]);
  for (int i = 0; i < kWideRegisters; ++i)
    storeWide(out + 32 * i, _mm256_aesdeclast_epi128(s[i], k[0]));
}

// Register i holds blocks 2i and 2i+1, so its chaining values are blocks 2i-1
// and 2i: one unaligned load 16 bytes back, except for the first register,
// whose low half is the incoming chaining value.
template <int R>
KALTOR_WIDE_TARGET inline void wideDecryptCbcRun(const __m256i (&k)[R + 1], __m128i& chain,
                                                 const std::uint8_t* in, std::uint8_t* out) {
  __m256i s[kWideRegisters];
  __m256i last[kWideRegisters];
  for (int i = 0; i < kWideRegisters; ++i) {
    const __m256i c = loadWide(in + 32 * i);
    s[i] = _mm256_xor_si256(c, k[R]);
    const __m256i previous = i == 0 ? _mm256_inserti128_si256(_mm256_castsi128_si256(chain),
                                                              _mm256_castsi256_si128(c), 1)
                                    : loadWide(in + 32 * i - 16);
    last[i] = _mm256_xor_si256(k[0], previous);
  }
  chain = niLoad(in + 16 * (kWideBlocks - 1));
  KALTOR_ROUND_LOOP
  for (int r = R - 1; r > 0; --r)
    for (int i = 0; i < kWideRegisters; ++i) s[i] = _mm256_aesdec_epi128(s[i], k[r]);
  for (int i = 0; i < kWideRegisters; ++i)
    storeWide(out + 32 * i, _mm256_aesdeclast_epi128(s[i], last[i]));
}

template <int R>
KALTOR_WIDE_TARGET void wideEncryptEcb(const std::uint8_t* schedule, const std::uint8_t* in,
                                       std::uint8_t* out, std::size_t blocks) {
  __m256i k[R + 1];
  loadWideKeys<R>(schedule, k);
  for (; blocks >= kWideBlocks;
       blocks -= kWideBlocks, in += 16 * kWideBlocks, out += 16 * kWideBlocks)
    wideEncryptRun<R>(k, in, out);
  niEncryptEcb(schedule, R, in, out, blocks);
}

template <int R>
KALTOR_WIDE_TARGET void wideDecryptEcb(const std::uint8_t* schedule, const std::uint8_t* in,
                                       std::uint8_t* out, std::size_t blocks) {
  __m256i k[R + 1];
  loadWideKeys<R>(schedule, k);
  for (; blocks >= kWideBlocks;
       blocks -= kWideBlocks, in += 16 * kWideBlocks, out += 16 * kWideBlocks)
    wideDecryptRun<R>(k, in, out);
  niDecryptEcb(schedule, R, in, out, blocks);
}

template <int R>
KALTOR_WIDE_TARGET void wideDecryptCbc(const std::uint8_t* schedule, const std::uint8_t iv[16],
                                       const std::uint8_t* in, std::uint8_t* out,
                                       std::size_t blocks) {
  __m256i k[R + 1];
  loadWideKeys<R>(schedule, k);
  __m128i chain = niLoad(iv);
  for (; blocks >= kWideBlocks;
       blocks -= kWideBlocks, in += 16 * kWideBlocks, out += 16 * kWideBlocks)
    wideDecryptCbcRun<R>(k, chain, in, out);
  alignas(16) std::uint8_t next[16];
  niStore(next, chain);
  niDecryptCbc(schedule, R, next, in, out, blocks);
}

void vaesEncryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { wideEncryptEcb<r()>(schedule, in, out, blocks); });
}

void vaesDecryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { wideDecryptEcb<r()>(schedule, in, out, blocks); });
}

void vaesDecryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                    const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { wideDecryptCbc<r()>(schedule, iv, in, out, blocks); });
}

}  // namespace

// xgetbv is compiled on its own because it needs the XSAVE target.
__attribute__((target("xsave"))) unsigned long long savedRegisterState() { return _xgetbv(0); }

bool vaesSupported() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_AES) == 0 || (c & bit_AVX) == 0 || (c & bit_OSXSAVE) == 0) return false;
  // XCR0 bits 1 and 2: the OS saves the SSE and the upper 128 bits of the AVX registers.
  if ((savedRegisterState() & 0x6) != 0x6) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0 && (c & bit_VAES) != 0;
}

const AesImpl aesVaes256 = {"vaes256",      AesKind::hardware, true,           kWideBlocks,
                            vaesSupported,  niScheduleKey,     niEncryptBlock, niDecryptBlock,
                            vaesEncryptEcb, vaesDecryptEcb,    niEncryptCbc,   vaesDecryptCbc};

}  // namespace kaltor::cipher

#else  // not x86-64

const kaltor::cipher::AesImpl kaltor::cipher::aesVaes256 =
    kaltor::cipher::absentImpl("vaes256", kaltor::cipher::AesKind::hardware, 16);

#endif
