// SPDX-License-Identifier: MIT
// armv8 entry: AES on the ARMv8 Cryptography Extension, aarch64. Constant-time.
//
// AESE, AESMC, AESD, AESIMC. Only
// the functions marked KALTOR_ARMV8_TARGET may use those instructions, so the
// binary still runs on an aarch64 CPU without them; `runnable` asks the kernel's
// hardware capabilities first. Everything here is free of secret-dependent
// branches and table look-ups, the key schedule included: SubWord runs on the
// AES instruction, not on an S-box table.
//
// Schedule layout: rounds + 1 round keys of 16 bytes in the order they are
// used. Enciphering keeps FIPS-197's order; deciphering holds the keys of the
// equivalent inverse cipher from the last round key to the first, the middle
// ones through InvMixColumns.
#include "cipher/aes_impl.h"

#if defined(__aarch64__) && defined(__linux__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KALTOR_ARMV8 1
#else
#define KALTOR_ARMV8 0
#endif

#if KALTOR_ARMV8

#include <arm_neon.h>
#include <sys/auxv.h>

#include "cipher/key_expansion.h"
#include "cipher/rounds.h"
#include "cipher/wipe.h"

// g++ 12's arm_neon.h puts the AES intrinsics under "+crypto" (AES and SHA-2);
// nothing here asks for a SHA-2 instruction, so only AES is needed at run time.
// (clang 14 declares them only for a file built with AES, see CMakeLists.txt.)
#if defined(__clang__)
#define KALTOR_ARMV8_TARGET __attribute__((target("aes")))
#else
#define KALTOR_ARMV8_TARGET __attribute__((target("+crypto")))
#endif

namespace kaltor::cipher {

namespace {

// Blocks in flight: AESE+AESMC has a latency of two cycles or more and Neoverse
// cores issue two a cycle, so one block alone leaves the units idle most of the time.
constexpr std::size_t kLanes = 8;

bool armv8Runnable() { return (getauxval(AT_HWCAP) & HWCAP_AES) != 0; }

// SubWord of the 32-bit word `w`: every column of the duplicated word is the
// same, so AESE's ShiftRows moves nothing and, with a zero key, only SubBytes is left.
KALTOR_ARMV8_TARGET std::uint32_t subWord(std::uint32_t w) {
  const uint8x16_t s = vaeseq_u8(vreinterpretq_u8_u32(vdupq_n_u32(w)), vdupq_n_u8(0));
  return vgetq_lane_u32(vreinterpretq_u32_u8(s), 0);
}

// The round key at `key` converted for AESD, in place.
KALTOR_ARMV8_TARGET void invMixColumns(std::uint8_t* key) {
  vst1q_u8(key, vaesimcq_u8(vld1q_u8(key)));
}

// Deciphering takes the round keys from the last to the first.
KALTOR_ARMV8_TARGET void armv8ScheduleKey(const std::uint8_t* k, int keyBits,
                                          std::uint8_t direction, std::uint8_t* schedule) {
  std::uint32_t w[kKeyWords] = {};
  expandKey<subWord>(k, keyBits, w);
  storeRoundKeys<invMixColumns>(w, roundsFor(keyBits), direction, schedule);
  wipe(w, sizeof w);
}

// The round count is a template argument, so a call's round keys fit a
// fixed-size local array, loaded once, and stay in registers across its blocks.
template <int R>
KALTOR_ARMV8_TARGET inline void loadKeys(const std::uint8_t* schedule, uint8x16_t (&k)[R + 1]) {
  for (int r = 0; r <= R; ++r) k[r] = vld1q_u8(schedule + 16 * r);
}

// N blocks side by side, the same round for each before the next round.
template <int R, std::size_t N>
KALTOR_ARMV8_TARGET inline void encryptN(const uint8x16_t (&k)[R + 1], uint8x16_t (&s)[N]) {
  for (int r = 0; r < R - 1; ++r)
    for (std::size_t i = 0; i < N; ++i) s[i] = vaesmcq_u8(vaeseq_u8(s[i], k[r]));
  for (std::size_t i = 0; i < N; ++i) s[i] = veorq_u8(vaeseq_u8(s[i], k[R - 1]), k[R]);
}

template <int R, std::size_t N>
KALTOR_ARMV8_TARGET inline void decryptN(const uint8x16_t (&k)[R + 1], uint8x16_t (&s)[N]) {
  for (int r = 0; r < R - 1; ++r)
    for (std::size_t i = 0; i < N; ++i) s[i] = vaesimcq_u8(vaesdq_u8(s[i], k[r]));
  for (std::size_t i = 0; i < N; ++i) s[i] = veorq_u8(vaesdq_u8(s[i], k[R - 1]), k[R]);
}

// ECB both ways: whole groups of kLanes blocks, then the rest one by one.
template <int R, bool Encrypt>
KALTOR_ARMV8_TARGET void ecb(const std::uint8_t* schedule, const std::uint8_t* in,
                             std::uint8_t* out, std::size_t blocks) {
  uint8x16_t k[R + 1];
  loadKeys<R>(schedule, k);
  for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    uint8x16_t s[kLanes];
    for (std::size_t i = 0; i < kLanes; ++i) s[i] = vld1q_u8(in + 16 * i);
    if constexpr (Encrypt) {
      encryptN<R>(k, s);
    } else {
      decryptN<R>(k, s);
    }
    for (std::size_t i = 0; i < kLanes; ++i) vst1q_u8(out + 16 * i, s[i]);
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    uint8x16_t s[1] = {vld1q_u8(in)};
    if constexpr (Encrypt) {
      encryptN<R>(k, s);
    } else {
      decryptN<R>(k, s);
    }
    vst1q_u8(out, s[0]);
  }
}

// Each block chains on the one before, so CBC enciphering runs one at a time
// and its speed is the latency of the AES chain. The chain carries the state
// after the last AESE (`raw`, the ciphertext before its last round key): the
// last round key, the next plaintext and the first round key are folded into
// one key for the next block's first AESE, computed off the chain.
template <int R>
KALTOR_ARMV8_TARGET void encryptCbc(const std::uint8_t* schedule, const std::uint8_t iv[16],
                                    const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  uint8x16_t k[R + 1];
  loadKeys<R>(schedule, k);
  const uint8x16_t lastFirst = veorq_u8(k[R], k[0]);
  uint8x16_t raw = veorq_u8(vld1q_u8(iv), k[R]);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    uint8x16_t s = vaesmcq_u8(vaeseq_u8(raw, veorq_u8(vld1q_u8(in), lastFirst)));
    for (int r = 1; r < R - 1; ++r) s = vaesmcq_u8(vaeseq_u8(s, k[r]));
    raw = vaeseq_u8(s, k[R - 1]);
    vst1q_u8(out, veorq_u8(raw, k[R]));
  }
}

// Deciphering needs only ciphertext to chain, so kLanes blocks run side by
// side. A group is stored from its last block back to its first, each chaining
// value read again from the input just before its own block is overwritten:
// in == out works without holding the group's ciphertext in registers, which
// with the round keys and the states would need more than the 32 there are.
template <int R>
KALTOR_ARMV8_TARGET void decryptCbc(const std::uint8_t* schedule, const std::uint8_t iv[16],
                                    const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  uint8x16_t k[R + 1];
  loadKeys<R>(schedule, k);
  uint8x16_t chain = vld1q_u8(iv);
  for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    uint8x16_t s[kLanes];
    for (std::size_t i = 0; i < kLanes; ++i) s[i] = vld1q_u8(in + 16 * i);
    decryptN<R>(k, s);
    const uint8x16_t next = vld1q_u8(in + 16 * (kLanes - 1));
    for (std::size_t i = kLanes - 1; i > 0; --i)
      vst1q_u8(out + 16 * i, veorq_u8(s[i], vld1q_u8(in + 16 * (i - 1))));
    vst1q_u8(out, veorq_u8(s[0], chain));
    chain = next;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    const uint8x16_t c = vld1q_u8(in);
    uint8x16_t s[1] = {c};
    decryptN<R>(k, s);
    vst1q_u8(out, veorq_u8(s[0], chain));
    chain = c;
  }
}

void armv8EncryptBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                       std::uint8_t out[16]) {
  byRounds(rounds, [&](auto r) { ecb<r(), true>(schedule, in, out, 1); });
}

void armv8DecryptBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                       std::uint8_t out[16]) {
  byRounds(rounds, [&](auto r) { ecb<r(), false>(schedule, in, out, 1); });
}

void armv8EncryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { ecb<r(), true>(schedule, in, out, blocks); });
}

void armv8DecryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { ecb<r(), false>(schedule, in, out, blocks); });
}

void armv8EncryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                     const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { encryptCbc<r()>(schedule, iv, in, out, blocks); });
}

void armv8DecryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                     const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  byRounds(rounds, [&](auto r) { decryptCbc<r()>(schedule, iv, in, out, blocks); });
}

}  // namespace

const AesImpl aesArmv8 = {"armv8",
                          AesKind::hardware,
                          true,
                          kLanes,
                          armv8Runnable,
                          armv8ScheduleKey,
                          armv8EncryptBlock,
                          armv8DecryptBlock,
                          armv8EncryptEcb,
                          armv8DecryptEcb,
                          armv8EncryptCbc,
                          armv8DecryptCbc};

}  // namespace kaltor::cipher

#else  // !KALTOR_ARMV8

namespace kaltor::cipher {
constexpr AesImpl aesArmv8 = absentImpl("armv8", AesKind::hardware, 8);
}  // namespace kaltor::cipher

#endif  // KALTOR_ARMV8
