// SPDX-License-Identifier: MIT
// AES-NI functions the aesni and vaes entries share, x86-64. Constant-time.
//
// The 128-bit AES-NI functions of aes_ni.cpp and aes_ni_schedule.cpp, for the
// VAES entry and its widths (aes_vaes*.cpp), which take their key schedule,
// single blocks, CBC enciphering and the tails of their runs from them; and the
// few helpers these files compile for the AES instructions. Internal to the
// library; x86-64 only.
//
// Round keys: round key r is the 16 bytes at schedule + 16 r, for r = 0 to
// `rounds`, in FIPS-197 byte order; a deciphering schedule holds the round keys
// converted for the equivalent inverse cipher (FIPS-197 5.3.5) at the same
// places, which is what aesdec takes. The functions have the contracts of the
// AesImpl pointers (aes_impl.h); call them only while niSupported() is true.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Only the functions that carry these attributes may use the AES (and, for the
// wide ones, AVX2 and VAES) instructions; the rest of the program keeps the
// baseline instruction set, so it still runs on any x86-64.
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

namespace kaltor::cipher {

KALTOR_NI_TARGET inline __m128i niLoad(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KALTOR_NI_TARGET inline void niStore(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// True when the CPU has the AES instructions.
bool niSupported();

void niScheduleKey(const std::uint8_t* k, int keyBits, std::uint8_t direction,
                   std::uint8_t* schedule);
void niEncryptBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                    std::uint8_t out[16]);
void niDecryptBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                    std::uint8_t out[16]);

// ECB with eight blocks in flight; CBC enciphering one block at a time; CBC
// deciphering with eight blocks in flight.
void niEncryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                  std::uint8_t* out, std::size_t blocks);
void niDecryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                  std::uint8_t* out, std::size_t blocks);
void niEncryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                  const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);
void niDecryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                  const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);

}  // namespace kaltor::cipher

#endif  // __x86_64__
