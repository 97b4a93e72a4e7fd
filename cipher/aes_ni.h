// AES core on the x86-64 AES instructions (Intel AES-NI white paper), reading the
// round keys the table-driven core's key schedule makes: round key r, loaded as
// 16 bytes, is what aesenc takes, and the round keys invertSchedule converted
// (FIPS-197 5.3.5, the equivalent inverse cipher) are what aesdec takes. It has no
// key schedule of its own and reads roundCount like the table-driven core.
//
// Constant-time: no look-ups or branches depend on the key or the data.
//
// Only the functions of aes_ni.cpp are compiled for the AES instructions (target
// attribute), so the program still runs on any x86-64; call the block functions
// only while niSupported() is true, and the wide ones only while
// niWideSupported() is true. On other architectures KALTOR_AESNI is 0 and none of
// this exists.
//
// Arguments are those of the functions in aes_cores.h: round keys in the layout
// of aes_core.h, `blocks` 16-byte blocks, input and output either the same area or
// not overlapping at all. Nothing allocates.
#pragma once

#if defined(__x86_64__)
#define KALTOR_AESNI 1
#else
#define KALTOR_AESNI 0
#endif

#if KALTOR_AESNI

#include <cstddef>
#include <cstdint>

#include "cipher/aes_core.h"

namespace cipher {

// True when the CPU has the AES instructions.
bool niSupported();

// True when the CPU has VAES and AVX2 and the OS saves the 256-bit registers.
bool niWideSupported();

// Enciphers one block.
void niEncryptBlock(const RoundKeys roundKeys, const std::uint8_t in[16], std::uint8_t out[16]);

// ECB with eight blocks in flight; CBC enciphering one block at a time, chaining
// from `iv` (unchanged); CBC deciphering with eight blocks in flight.
void niEncryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t blocks);
void niDecryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t blocks);
void niEncryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16], const std::uint8_t* in,
                  std::uint8_t* out, std::size_t blocks);
void niDecryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16], const std::uint8_t* in,
                  std::uint8_t* out, std::size_t blocks);

// The same results as niEncryptEcb, niDecryptEcb and niDecryptCbc, two blocks per
// 256-bit register (VAES).
void niWideEncryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks);
void niWideDecryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks);
void niWideDecryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16], const std::uint8_t* in,
                      std::uint8_t* out, std::size_t blocks);

}  // namespace cipher

#endif  // KALTOR_AESNI
