// SPDX-License-Identifier: MIT
// The key schedule of the aesni and vaes entries, on AESKEYGENASSIST, x86-64. Constant-time.
//
// After the Intel AES-NI white paper: AESKEYGENASSIST gives SubWord and RotWord
// of a word with the round constant, and three shifts and xors spread it over
// the four words of a round key, so a round key takes a handful of
// instructions where the word-by-word expansion took dozens. The deciphering
// schedule is the same round keys through AESIMC, in place (aes_ni_blocks.h).
#include "cipher/aes_ni_blocks.h"

#if defined(__x86_64__)

#include "cipher/rounds.h"
#include "cipher/wipe.h"

namespace kaltor::cipher {

namespace {

// w0, w0^w1, w0^w1^w2, w0^w1^w2^w3: the running xor each new round key's words take.
KALTOR_NI_TARGET inline __m128i spread(__m128i k) {
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, _mm_slli_si128(k, 8));
}

// The next round key from `k` and the assist of the word before it; `lane` picks
// the assist's SubWord(RotWord(w)) ^ rcon (3) or SubWord(w) (2).
template <int Lane>
KALTOR_NI_TARGET inline __m128i nextKey(__m128i k, __m128i assist) {
  constexpr int kPick = Lane * 0x55;
  return _mm_xor_si128(spread(k), _mm_shuffle_epi32(assist, kPick));
}

// The next round key of a 128-bit key, with round constant `Rcon`.
template <int Rcon>
KALTOR_NI_TARGET inline __m128i next128(__m128i k) {
  return nextKey<3>(k, _mm_aeskeygenassist_si128(k, Rcon));
}

KALTOR_NI_TARGET void expand128(const std::uint8_t* k, __m128i* rk) {
  rk[0] = niLoad(k);
  rk[1] = next128<0x01>(rk[0]);
  rk[2] = next128<0x02>(rk[1]);
  rk[3] = next128<0x04>(rk[2]);
  rk[4] = next128<0x08>(rk[3]);
  rk[5] = next128<0x10>(rk[4]);
  rk[6] = next128<0x20>(rk[5]);
  rk[7] = next128<0x40>(rk[6]);
  rk[8] = next128<0x80>(rk[7]);
  rk[9] = next128<0x1b>(rk[8]);
  rk[10] = next128<0x36>(rk[9]);
}

// Round keys i and i+1 of a 256-bit key: the even one from the assist's
// rotated word of the odd one before, the odd one from the plain SubWord of the
// new even one.
template <int Rcon>
KALTOR_NI_TARGET inline void next256(__m128i* rk, int i) {
  rk[i] = nextKey<3>(rk[i - 2], _mm_aeskeygenassist_si128(rk[i - 1], Rcon));
  if (i < 14) rk[i + 1] = nextKey<2>(rk[i - 1], _mm_aeskeygenassist_si128(rk[i], 0));
}

KALTOR_NI_TARGET void expand256(const std::uint8_t* k, __m128i* rk) {
  rk[0] = niLoad(k);
  rk[1] = niLoad(k + 16);
  next256<0x01>(rk, 2);
  next256<0x02>(rk, 4);
  next256<0x04>(rk, 6);
  next256<0x08>(rk, 8);
  next256<0x10>(rk, 10);
  next256<0x20>(rk, 12);
  next256<0x40>(rk, 14);
}

// Six words a step, so round keys and steps do not line up: each step takes the
// four words a (w0..w3) and the two words b (w4, w5, in the low half) and makes
// the next six; the round keys are cut from the run of words afterwards.
template <int Rcon>
KALTOR_NI_TARGET inline void step192(__m128i& a, __m128i& b) {
  const __m128i assist = _mm_aeskeygenassist_si128(b, Rcon);
  a = _mm_xor_si128(spread(a), _mm_shuffle_epi32(assist, 0x55));
  const __m128i last = _mm_shuffle_epi32(a, 0xff);
  b = _mm_xor_si128(_mm_xor_si128(b, _mm_slli_si128(b, 4)), last);
}

KALTOR_NI_TARGET void expand192(const std::uint8_t* k, __m128i* rk) {
  __m128i a = niLoad(k);
  __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + 16));
  // words[6 s .. 6 s + 5] after step s (not 16-byte aligned for an odd s); 52 words in all.
  alignas(16) std::uint32_t words[54];
  auto keep = [&](int s) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 6 * s), a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(words + 6 * s + 4), b);
  };
  keep(0);
  step192<0x01>(a, b);
  keep(1);
  step192<0x02>(a, b);
  keep(2);
  step192<0x04>(a, b);
  keep(3);
  step192<0x08>(a, b);
  keep(4);
  step192<0x10>(a, b);
  keep(5);
  step192<0x20>(a, b);
  keep(6);
  step192<0x40>(a, b);
  keep(7);
  step192<0x80>(a, b);
  keep(8);
  for (int r = 0; r <= 12; ++r)
    rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * r));
  wipe(words, sizeof words);
}

}  // namespace

KALTOR_NI_TARGET void niScheduleKey(const std::uint8_t* k, int keyBits, std::uint8_t direction,
                                    std::uint8_t* schedule) {
  __m128i rk[15];
  const int rounds = roundsFor(keyBits);
  if (keyBits == 128)
    expand128(k, rk);
  else if (keyBits == 192)
    expand192(k, rk);
  else
    expand256(k, rk);
  for (int r = 0; r <= rounds; ++r) {
    const bool inner = direction == 1 && r != 0 && r != rounds;
    niStore(schedule + 16 * r, inner ? _mm_aesimc_si128(rk[r]) : rk[r]);
  }
  wipe(rk, sizeof rk);
}

}  // namespace kaltor::cipher

#endif  // __x86_64__
