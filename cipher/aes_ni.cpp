// SPDX-License-Identifier: MIT
// aesni entry: AES on the x86-64 AES instructions, 128-bit registers. Constant-time.
//
// After the Intel AES-NI white paper. Round-key layout and contracts:
// aes_ni_blocks.h.
#include "cipher/aes_impl.h"
#include "cipher/aes_ni_blocks.h"

#if defined(__x86_64__)

#include <cpuid.h>

#include "cipher/rounds.h"
#include "cipher/wipe.h"

namespace kaltor::cipher {

namespace {

// The round count is a template argument, so the round keys of a call fit a
// fixed-size local array, loaded once per call, and the block loops unroll.
template <int R>
KALTOR_NI_TARGET inline void loadKeys(const std::uint8_t* schedule, __m128i (&k)[R + 1]) {
  // The bound is inclusive because R rounds take R + 1 keys, one being xored in before the first
  // round: for R = 10 this reads 11 keys, bytes 0 to 175 of the schedule.
  for (int r = 0; r <= R; ++r) k[r] = niLoad(schedule + 16 * r);
}

// N blocks side by side: an aesenc takes about four cycles but two can start
// per cycle (Zen 3, recent Intel), so eight independent blocks keep the AES
// units busy where one block alone would leave them idle most of the time.
template <int R, int N>
KALTOR_NI_TARGET inline void encryptRun(const __m128i (&k)[R + 1], const std::uint8_t* in,
                                        std::uint8_t* out) {
  __m128i s[N];
  // Every block is loaded before the first store at the end of the run, so in == out works here
  // too.
  for (int i = 0; i < N; ++i) s[i] = _mm_xor_si128(niLoad(in + 16 * i), k[0]);
  KALTOR_ROUND_LOOP
  for (int r = 1; r < R; ++r)
    for (int i = 0; i < N; ++i) s[i] = _mm_aesenc_si128(s[i], k[r]);
  // The last AES round has no MixColumns, hence aesenclast and a middle loop that stops at R - 1.
  for (int i = 0; i < N; ++i) niStore(out + 16 * i, _mm_aesenclast_si128(s[i], k[R]));
}

// Runs the equivalent inverse cipher, taking the keys from R down to 0. The schedule must be made
// with direction 1, which puts keys 1 to R - 1 through AESIMC and leaves keys 0 and R plain;
// aesdec gives wrong results with unconverted middle keys.
template <int R, int N>
KALTOR_NI_TARGET inline void decryptRun(const __m128i (&k)[R + 1], const std::uint8_t* in,
                                        std::uint8_t* out) {
  __m128i s[N];
  for (int i = 0; i < N; ++i) s[i] = _mm_xor_si128(niLoad(in + 16 * i), k[R]);
  KALTOR_ROUND_LOOP
  for (int r = R - 1; r > 0; --r)
    for (int i = 0; i < N; ++i) s[i] = _mm_aesdec_si128(s[i], k[r]);
  for (int i = 0; i < N; ++i) niStore(out + 16 * i, _mm_aesdeclast_si128(s[i], k[0]));
}

// aesdeclast ends with an xor of its key argument, so the chaining value is
// folded into the last round key. All input is read before any output is
// written, which makes in == out work.
template <int R, int N>
KALTOR_NI_TARGET inline void decryptCbcRun(const __m128i (&k)[R + 1], __m128i& chain,
                                           const std::uint8_t* in, std::uint8_t* out) {
  __m128i s[N];
  __m128i last[N];
  // Block i has to be xored with the ciphertext before it. For N = 4, `last` becomes k[0] xored
  // with chain, c0, c1 and c2, and c3 leaves as the new chain.
  last[0] = _mm_xor_si128(k[0], chain);
  for (int i = 0; i < N; ++i) {
    const __m128i c = niLoad(in + 16 * i);
    s[i] = _mm_xor_si128(c, k[R]);
    // The last block has no successor in this run, and last[N] would lie outside the array, so its
    // ciphertext goes to `chain` for the next run.
    if (i + 1 < N)
      last[i + 1] = _mm_xor_si128(k[0], c);
    else
      chain = c;
  }
  KALTOR_ROUND_LOOP
  for (int r = R - 1; r > 0; --r)
    for (int i = 0; i < N; ++i) s[i] = _mm_aesdec_si128(s[i], k[r]);
  for (int i = 0; i < N; ++i) niStore(out + 16 * i, _mm_aesdeclast_si128(s[i], last[i]));
}

// Takes runs of eight, then at most one of four, then single blocks: 15 blocks go as 8, 4, 1, 1,
// 1. With blocks == 0 the keys are loaded but `in` and `out` are not touched.
template <int R>
KALTOR_NI_TARGET inline void encryptEcb(const std::uint8_t* schedule, const std::uint8_t* in,
                                        std::uint8_t* out, std::size_t blocks) {
  __m128i k[R + 1];
  loadKeys<R>(schedule, k);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) encryptRun<R, 8>(k, in, out);
  // A plain `if` is enough, since the loop above leaves at most seven blocks.
  if (blocks >= 4) {
    encryptRun<R, 4>(k, in, out);
    blocks -= 4, in += 64, out += 64;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) encryptRun<R, 1>(k, in, out);
}

template <int R>
KALTOR_NI_TARGET inline void decryptEcb(const std::uint8_t* schedule, const std::uint8_t* in,
                                        std::uint8_t* out, std::size_t blocks) {
  __m128i k[R + 1];
  loadKeys<R>(schedule, k);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) decryptRun<R, 8>(k, in, out);
  if (blocks >= 4) {
    decryptRun<R, 4>(k, in, out);
    blocks -= 4, in += 64, out += 64;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) decryptRun<R, 1>(k, in, out);
}

template <int R>
KALTOR_NI_TARGET inline void encryptCbc(const std::uint8_t* schedule, const std::uint8_t iv[16],
                                        const std::uint8_t* in, std::uint8_t* out,
                                        std::size_t blocks) {
  __m128i k[R + 1];
  loadKeys<R>(schedule, k);
  __m128i s = niLoad(iv);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    // `s` is both the cipher state and the chaining value: on entry it holds the iv or the
    // previous ciphertext. Each block therefore depends on the one before, which rules out
    // parallel runs. Xoring the input with k[0] first keeps that xor out of the dependency between
    // blocks.
    s = _mm_xor_si128(s, _mm_xor_si128(niLoad(in), k[0]));
    for (int r = 1; r < R; ++r) s = _mm_aesenc_si128(s, k[r]);
    s = _mm_aesenclast_si128(s, k[R]);
    niStore(out, s);
  }
}

// `chain` passes by reference through the runs, each leaving its last ciphertext there. For 13
// blocks it holds c7 after the run of eight, c11 after the four and c12 at the end; the caller's
// iv is only read.
template <int R>
KALTOR_NI_TARGET inline void decryptCbc(const std::uint8_t* schedule, const std::uint8_t iv[16],
                                        const std::uint8_t* in, std::uint8_t* out,
                                        std::size_t blocks) {
  __m128i k[R + 1];
  loadKeys<R>(schedule, k);
  __m128i chain = niLoad(iv);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) decryptCbcRun<R, 8>(k, chain, in, out);
  if (blocks >= 4) {
    decryptCbcRun<R, 4>(k, chain, in, out);
    blocks -= 4, in += 64, out += 64;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) decryptCbcRun<R, 1>(k, chain, in, out);
}

// Loads all R + 1 keys for a single block, so several blocks cost less through encryptEcb, which
// loads them once per call.
template <int R>
KALTOR_NI_TARGET inline void encryptSingle(const std::uint8_t* schedule, const std::uint8_t in[16],
                                           std::uint8_t out[16]) {
  __m128i k[R + 1];
  loadKeys<R>(schedule, k);
  encryptRun<R, 1>(k, in, out);
}

template <int R>
KALTOR_NI_TARGET inline void decryptSingle(const std::uint8_t* schedule, const std::uint8_t in[16],
                                           std::uint8_t out[16]) {
  __m128i k[R + 1];
  loadKeys<R>(schedule, k);
  decryptRun<R, 1>(k, in, out);
}

}  // namespace

bool niSupported() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid returns 0 when the CPU lacks leaf 1, and the feature bit is then not consulted.
  // This function carries no target attribute, so it can run before the AES instructions are known
  // to exist.
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_AES) != 0;
}

void niEncryptBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                    std::uint8_t out[16]) {
  // `rounds` is a run-time value but R a template argument: byRounds hands the lambda an object
  // whose r() is a constant expression, so each round count gets its own instantiation.
  byRounds(rounds, [&](auto r) { encryptSingle<r()>(schedule, in, out); });
}

void niDecryptBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                    std::uint8_t out[16]) {
  byRounds(rounds, [&](auto r) { decryptSingle<r()>(schedule, in, out); });
}

void niEncryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                  std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { encryptEcb<r()>(schedule, in, out, blocks); });
}

void niDecryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                  std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { decryptEcb<r()>(schedule, in, out, blocks); });
}

void niEncryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                  const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { encryptCbc<r()>(schedule, iv, in, out, blocks); });
}

// Needs a direction 1 schedule, unlike niEncryptCbc, which takes one made with direction 0.
void niDecryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                  const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { decryptCbc<r()>(schedule, iv, in, out, blocks); });
}

// The initialisers are positional and must follow the member order of AesImpl. Encrypt and decrypt
// pointers have the same types, so a swapped pair would still compile. The 8 matches the widest
// run of the ECB functions.
const AesImpl aesNi = {"aesni",      AesKind::hardware, true,           8,
                       niSupported,  niScheduleKey,     niEncryptBlock, niDecryptBlock,
                       niEncryptEcb, niDecryptEcb,      niEncryptCbc,   niDecryptCbc};

}  // namespace kaltor::cipher

#else  // not x86-64

// Keeps the name `aesNi` defined on other architectures, so a list that refers to it still links.
// Its runnable() returns false and its other function pointers are null, so runnable() must be
// checked before any of them is called.
const kaltor::cipher::AesImpl kaltor::cipher::aesNi =
    kaltor::cipher::absentImpl("aesni", kaltor::cipher::AesKind::hardware, 8);

#endif
