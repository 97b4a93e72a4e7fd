#include "cipher/aes_ni.h"

#if KALTOR_AESNI

#include <cpuid.h>
#include <immintrin.h>
#include <wmmintrin.h>

// Only these functions may use the AES (and, for the wide ones, AVX2 and VAES)
// instructions; the rest of the program keeps the baseline instruction set.
#define KALTOR_NI_TARGET __attribute__((target("aes")))
#define KALTOR_WIDE_TARGET __attribute__((target("aes,avx,avx2,vaes")))

// Clang otherwise unrolls the round loop and then reorders the rounds so that
// only two blocks are in flight at a time, halving the throughput; kept as a
// loop, each pass issues the same round for every block.
#if defined(__clang__)
#define KALTOR_ROUND_LOOP _Pragma("clang loop unroll(disable)")
#else
#define KALTOR_ROUND_LOOP
#endif

namespace cipher {

namespace {

KALTOR_NI_TARGET inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KALTOR_NI_TARGET inline void store(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The round count is a template argument, so the round keys of a call fit a
// fixed-size local array, loaded once per call, and the block loops unroll.
template <int R>
KALTOR_NI_TARGET inline void loadKeys(const RoundKeys roundKeys, __m128i (&k)[R + 1]) {
  for (int r = 0; r <= R; ++r) k[r] = load(&roundKeys[r][0][0]);
}

// N blocks side by side: an aesenc takes about four cycles but two can start
// per cycle (Zen 3, recent Intel), so eight independent blocks keep the AES
// units busy where one block alone would leave them idle most of the time.
template <int R, int N>
KALTOR_NI_TARGET inline void encryptRun(const __m128i (&k)[R + 1], const std::uint8_t* in,
                                        std::uint8_t* out) {
  __m128i s[N];
  for (int i = 0; i < N; ++i) s[i] = _mm_xor_si128(load(in + 16 * i), k[0]);
  KALTOR_ROUND_LOOP
  for (int r = 1; r < R; ++r)
    for (int i = 0; i < N; ++i) s[i] = _mm_aesenc_si128(s[i], k[r]);
  for (int i = 0; i < N; ++i) store(out + 16 * i, _mm_aesenclast_si128(s[i], k[R]));
}

template <int R, int N>
KALTOR_NI_TARGET inline void decryptRun(const __m128i (&k)[R + 1], const std::uint8_t* in,
                                        std::uint8_t* out) {
  __m128i s[N];
  for (int i = 0; i < N; ++i) s[i] = _mm_xor_si128(load(in + 16 * i), k[R]);
  KALTOR_ROUND_LOOP
  for (int r = R - 1; r > 0; --r)
    for (int i = 0; i < N; ++i) s[i] = _mm_aesdec_si128(s[i], k[r]);
  for (int i = 0; i < N; ++i) store(out + 16 * i, _mm_aesdeclast_si128(s[i], k[0]));
}

// aesdeclast ends with an xor of its key argument, so the chaining value is
// folded into the last round key. All input is read before any output is
// written, which makes in == out work.
template <int R, int N>
KALTOR_NI_TARGET inline void decryptCbcRun(const __m128i (&k)[R + 1], __m128i& chain,
                                           const std::uint8_t* in, std::uint8_t* out) {
  __m128i s[N];
  __m128i last[N];
  last[0] = _mm_xor_si128(k[0], chain);
  for (int i = 0; i < N; ++i) {
    const __m128i c = load(in + 16 * i);
    s[i] = _mm_xor_si128(c, k[R]);
    if (i + 1 < N)
      last[i + 1] = _mm_xor_si128(k[0], c);
    else
      chain = c;
  }
  KALTOR_ROUND_LOOP
  for (int r = R - 1; r > 0; --r)
    for (int i = 0; i < N; ++i) s[i] = _mm_aesdec_si128(s[i], k[r]);
  for (int i = 0; i < N; ++i) store(out + 16 * i, _mm_aesdeclast_si128(s[i], last[i]));
}

template <int R>
KALTOR_NI_TARGET inline void encryptEcb(const RoundKeys roundKeys, const std::uint8_t* in,
                                        std::uint8_t* out, std::size_t blocks) {
  __m128i k[R + 1];
  loadKeys<R>(roundKeys, k);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) encryptRun<R, 8>(k, in, out);
  if (blocks >= 4) {
    encryptRun<R, 4>(k, in, out);
    blocks -= 4, in += 64, out += 64;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) encryptRun<R, 1>(k, in, out);
}

template <int R>
KALTOR_NI_TARGET inline void decryptEcb(const RoundKeys roundKeys, const std::uint8_t* in,
                                        std::uint8_t* out, std::size_t blocks) {
  __m128i k[R + 1];
  loadKeys<R>(roundKeys, k);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) decryptRun<R, 8>(k, in, out);
  if (blocks >= 4) {
    decryptRun<R, 4>(k, in, out);
    blocks -= 4, in += 64, out += 64;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) decryptRun<R, 1>(k, in, out);
}

template <int R>
KALTOR_NI_TARGET inline void encryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16],
                                        const std::uint8_t* in, std::uint8_t* out,
                                        std::size_t blocks) {
  __m128i k[R + 1];
  loadKeys<R>(roundKeys, k);
  __m128i s = load(iv);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    s = _mm_xor_si128(s, _mm_xor_si128(load(in), k[0]));
    for (int r = 1; r < R; ++r) s = _mm_aesenc_si128(s, k[r]);
    s = _mm_aesenclast_si128(s, k[R]);
    store(out, s);
  }
}

template <int R>
KALTOR_NI_TARGET inline void decryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16],
                                        const std::uint8_t* in, std::uint8_t* out,
                                        std::size_t blocks) {
  __m128i k[R + 1];
  loadKeys<R>(roundKeys, k);
  __m128i chain = load(iv);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) decryptCbcRun<R, 8>(k, chain, in, out);
  if (blocks >= 4) {
    decryptCbcRun<R, 4>(k, chain, in, out);
    blocks -= 4, in += 64, out += 64;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) decryptCbcRun<R, 1>(k, chain, in, out);
}

// The wide path: two blocks per 256-bit register, the same round key in both
// halves, sixteen blocks in flight; the rest of a call goes through the 128-bit
// code above. On Zen 3 this doubles the throughput of the 128-bit path (about
// 12 against 6 GB/s for AES-256 ECB on 64 KiB buffers).

KALTOR_WIDE_TARGET inline __m256i loadWide(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KALTOR_WIDE_TARGET inline void storeWide(std::uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

template <int R>
KALTOR_WIDE_TARGET inline void loadWideKeys(const RoundKeys roundKeys, __m256i (&k)[R + 1]) {
  for (int r = 0; r <= R; ++r) k[r] = _mm256_broadcastsi128_si256(load(&roundKeys[r][0][0]));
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
  chain = load(in + 16 * (kWideBlocks - 1));
  KALTOR_ROUND_LOOP
  for (int r = R - 1; r > 0; --r)
    for (int i = 0; i < kWideRegisters; ++i) s[i] = _mm256_aesdec_epi128(s[i], k[r]);
  for (int i = 0; i < kWideRegisters; ++i)
    storeWide(out + 32 * i, _mm256_aesdeclast_epi128(s[i], last[i]));
}

template <int R>
KALTOR_WIDE_TARGET void wideEncryptEcb(const RoundKeys roundKeys, const std::uint8_t* in,
                                       std::uint8_t* out, std::size_t blocks) {
  __m256i k[R + 1];
  loadWideKeys<R>(roundKeys, k);
  for (; blocks >= kWideBlocks;
       blocks -= kWideBlocks, in += 16 * kWideBlocks, out += 16 * kWideBlocks)
    wideEncryptRun<R>(k, in, out);
  encryptEcb<R>(roundKeys, in, out, blocks);
}

template <int R>
KALTOR_WIDE_TARGET void wideDecryptEcb(const RoundKeys roundKeys, const std::uint8_t* in,
                                       std::uint8_t* out, std::size_t blocks) {
  __m256i k[R + 1];
  loadWideKeys<R>(roundKeys, k);
  for (; blocks >= kWideBlocks;
       blocks -= kWideBlocks, in += 16 * kWideBlocks, out += 16 * kWideBlocks)
    wideDecryptRun<R>(k, in, out);
  decryptEcb<R>(roundKeys, in, out, blocks);
}

template <int R>
KALTOR_WIDE_TARGET void wideDecryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16],
                                       const std::uint8_t* in, std::uint8_t* out,
                                       std::size_t blocks) {
  __m256i k[R + 1];
  loadWideKeys<R>(roundKeys, k);
  __m128i chain = load(iv);
  for (; blocks >= kWideBlocks;
       blocks -= kWideBlocks, in += 16 * kWideBlocks, out += 16 * kWideBlocks)
    wideDecryptCbcRun<R>(k, chain, in, out);
  alignas(16) std::uint8_t next[16];
  store(next, chain);
  decryptCbc<R>(roundKeys, next, in, out, blocks);
}

template <int R>
KALTOR_NI_TARGET inline void encryptSingle(const RoundKeys roundKeys, const std::uint8_t in[16],
                                           std::uint8_t out[16]) {
  __m128i k[R + 1];
  loadKeys<R>(roundKeys, k);
  encryptRun<R, 1>(k, in, out);
}

// xgetbv is compiled on its own because it needs the XSAVE target, and is only
// run once CPUID reports OSXSAVE.
__attribute__((target("xsave"))) unsigned long long enabledRegisterState() { return _xgetbv(0); }

}  // namespace

bool niSupported() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_AES) != 0;
}

bool niWideSupported() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_AES) == 0 || (c & bit_AVX) == 0 || (c & bit_OSXSAVE) == 0) return false;
  // XCR0 bits 1 and 2: the OS saves the SSE and the upper 128 bits of the AVX registers.
  if ((enabledRegisterState() & 0x6) != 0x6) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0 && (c & bit_VAES) != 0;
}

// Each entry point picks the instantiation for the round count once per call;
// a round count other than 10 or 12 is taken as 14, as the round-key array allows.
#define KALTOR_BY_ROUNDS(function, ...) \
  switch (roundCount) {                 \
    case 10:                            \
      return function<10>(__VA_ARGS__); \
    case 12:                            \
      return function<12>(__VA_ARGS__); \
    default:                            \
      return function<14>(__VA_ARGS__); \
  }

void niEncryptBlock(const RoundKeys roundKeys, const std::uint8_t in[16], std::uint8_t out[16]) {
  KALTOR_BY_ROUNDS(encryptSingle, roundKeys, in, out)
}

void niEncryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t blocks) {
  KALTOR_BY_ROUNDS(encryptEcb, roundKeys, in, out, blocks)
}

void niDecryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t blocks) {
  KALTOR_BY_ROUNDS(decryptEcb, roundKeys, in, out, blocks)
}

void niEncryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16], const std::uint8_t* in,
                  std::uint8_t* out, std::size_t blocks) {
  KALTOR_BY_ROUNDS(encryptCbc, roundKeys, iv, in, out, blocks)
}

void niDecryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16], const std::uint8_t* in,
                  std::uint8_t* out, std::size_t blocks) {
  KALTOR_BY_ROUNDS(decryptCbc, roundKeys, iv, in, out, blocks)
}

void niWideEncryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks) {
  KALTOR_BY_ROUNDS(wideEncryptEcb, roundKeys, in, out, blocks)
}

void niWideDecryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks) {
  KALTOR_BY_ROUNDS(wideDecryptEcb, roundKeys, in, out, blocks)
}

void niWideDecryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16], const std::uint8_t* in,
                      std::uint8_t* out, std::size_t blocks) {
  KALTOR_BY_ROUNDS(wideDecryptCbc, roundKeys, iv, in, out, blocks)
}

}  // namespace cipher

#endif  // KALTOR_AESNI
