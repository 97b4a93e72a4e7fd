// Multi-block AES work for the cipher interface, run by one of two cores with
// the same results: the table-driven core (aes_core.h), which runs everywhere,
// and the AES-NI core (aes_ni.h), used when the CPU has the AES instructions.
// The core is chosen once, on first use, from the CPU's feature flags; tests and
// benchmarks may pin either one.
//
// All functions take round keys in the layout of aes_core.h, for roundCount
// rounds; decryption takes round keys that went through invertSchedule. Input
// and output may be the same area but must not overlap in part. `blocks` counts
// 16-byte blocks. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/aes_core.h"

namespace cipher {

enum AesCore : std::uint8_t { CORE_TABLE = 0, CORE_AESNI = 1 };

// True when this build and CPU can run `core`.
bool coreAvailable(AesCore core);

// The core the functions below run.
AesCore activeCore();

// Makes `core` the one the functions below run. Returns 1, or 0 when the core is
// not available here (the active core is then unchanged).
int pinCore(AesCore core);

// Enciphers one block (the forward transform, also used by CFB-1).
void coreEncryptBlock(const RoundKeys roundKeys, const std::uint8_t in[16], std::uint8_t out[16]);

// ECB over `blocks` blocks, each block by itself.
void coreEncryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks);
void coreDecryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks);

// CBC over `blocks` blocks, chaining from `iv`, which is not changed.
void coreEncryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16], const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks);
void coreDecryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16], const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks);

}  // namespace cipher
