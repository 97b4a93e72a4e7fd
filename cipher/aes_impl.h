// SPDX-License-Identifier: MIT
// The record of one AES implementation, with its kind and whether it is constant-time.
//
// Its name, kind, whether it is constant-time and can run here, its key
// schedule and its block work, in the shape of libsodium's and BearSSL's
// implementation tables. Each implementation is one file that defines one
// instance; aes_choose.cpp lists them in order of preference and picks one.
// Nothing here allocates, prints or reads the environment.
//
// Common rules for every function pointer below:
// - `schedule` is the key record's opaque round-key area (kScheduleBytes,
//   aligned to kScheduleAlign), in the layout of the implementation that filled
//   it; only that implementation reads it.
// - `rounds` is 10, 12 or 14, from the key record's key length.
// - Deciphering (decryptBlock, decryptEcb, decryptCbc) takes a schedule made
//   with direction 1; everything else, CFB-1 included, a schedule made with 0.
// - `blocks` counts 16-byte blocks. `in` and `out` may be the same area but must
//   not overlap in part. CBC chains from `iv`, which is not changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/schedule_area.h"

namespace kaltor::cipher {

// What an implementation computes AES with.
enum class AesKind : std::uint8_t {
  hardware,   // the CPU's AES instructions (aes_ni.cpp, aes_vaes.cpp, aes_armv8.cpp)
  bitsliced,  // logic operations on bit planes (cipher/ct/)
  table,      // look-ups in the tables of aes_core.h
};

struct AesImpl {
  // Short lower-case name, as KALTOR_CORE and pinCore take it ("table", "aesni", ...).
  const char* name;
  AesKind kind;
  // True when no branch, table index or memory address depends on the key or
  // the data, key schedule included (tests/cipher/ct/ct_check checks it under Valgrind).
  bool constantTime;
  // Blocks one pass of ECB works on side by side (a batch, for the bitsliced
  // kind); 1 for the table core.
  std::size_t batchBlocks;
  // True when this build and this CPU can run it; the others are never called
  // where it returns false.
  bool (*runnable)();
  // Expands the keyBits/8 key bytes `k` into `schedule` for `direction`
  // (0 enciphering, 1 deciphering).
  void (*scheduleKey)(const std::uint8_t* k, int keyBits, std::uint8_t direction,
                      std::uint8_t* schedule);
  void (*encryptBlock)(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                       std::uint8_t out[16]);
  void (*decryptBlock)(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                       std::uint8_t out[16]);
  void (*encryptEcb)(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t blocks);
  void (*decryptEcb)(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t blocks);
  void (*encryptCbc)(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                     const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);
  void (*decryptCbc)(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                     const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);
};

// The implementation that makeKey uses next: chosen at first use (the first
// runnable entry of the list, or the one KALTOR_CORE names if it is runnable)
// and changed afterwards only by pinCore.
const AesImpl* activeImpl();

// Every implementation this build knows, in order of preference, runnable here
// or not; `*count` receives their number. For tests and benchmarks.
const AesImpl* const* allImpls(std::size_t* count);

// The entry of an implementation whose instructions this build cannot emit
// (another architecture): it never runs, so it has no functions. Only the table
// core is not constant-time, and it builds everywhere.
inline bool neverRunnable() { return false; }
constexpr AesImpl absentImpl(const char* name, AesKind kind, std::size_t batchBlocks) {
  return {name,        kind,          kind != AesKind::table,
          batchBlocks, neverRunnable, nullptr,
          nullptr,     nullptr,       nullptr,
          nullptr,     nullptr,       nullptr};
}

// The instances, one per file (aes_<name>.cpp), listed by aes_choose.cpp.
extern const AesImpl aesVaes;   // x86-64 VAES: four blocks per 512-bit register, or two per 256
extern const AesImpl aesNi;     // x86-64 AES-NI, 128-bit registers
extern const AesImpl aesArmv8;  // AArch64 ARMv8 Cryptography Extension (AESE/AESMC)
// Bitsliced, constant-time (cipher/ct/): one source in three word widths.
extern const AesImpl aesCt256;  // x86-64 AVX2: sixteen blocks per batch
extern const AesImpl aesCt128;  // SSE2 (x86-64) or NEON (aarch64): eight blocks per batch
extern const AesImpl aesCt64;   // 64-bit words, four blocks per batch, runs everywhere
extern const AesImpl aesTable;  // the table-driven core of aes_core.h, runs everywhere

}  // namespace kaltor::cipher
