// SPDX-License-Identifier: MIT
// table entry: the table-driven core with its ECB and CBC loops. NOT constant-time.
//
// Runs everywhere; not constant-time (see aes_core.h). The schedule area holds
// the core's RoundKeys.
#include <cstring>

#include "cipher/aes_core.h"
#include "cipher/aes_impl.h"
#include "cipher/wipe.h"

namespace kaltor::cipher {

namespace {

static_assert(sizeof(RoundKeys) <= kScheduleBytes);

// The area as the core's round-key array: both are arrays of bytes, so the
// view aliases nothing that the area does not already hold.
const RoundKeys& roundKeysIn(const std::uint8_t* schedule) {
  return *reinterpret_cast<const RoundKeys*>(schedule);
}

bool tableRunnable() { return true; }

void tableScheduleKey(const std::uint8_t* k, int keyBits, std::uint8_t direction,
                      std::uint8_t* schedule) {
  RoundKeys roundKeys{};
  scheduleKey(k, keyBits, roundKeys);
  if (direction == 1) invertSchedule(keyBits, roundKeys);
  std::memcpy(schedule, roundKeys, sizeof roundKeys);
  wipe(roundKeys, sizeof roundKeys);
}

void tableEncryptBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                       std::uint8_t out[16]) {
  encryptBlock(in, out, roundKeysIn(schedule), rounds);
}

void tableDecryptBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                       std::uint8_t out[16]) {
  decryptBlock(in, out, roundKeysIn(schedule), rounds);
}

void tableEncryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i)
    encryptBlock(in + 16 * i, out + 16 * i, roundKeysIn(schedule), rounds);
}

void tableDecryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i)
    decryptBlock(in + 16 * i, out + 16 * i, roundKeysIn(schedule), rounds);
}

void tableEncryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                     const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  std::uint8_t block[16];
  std::memcpy(block, iv, 16);
  for (std::size_t i = 0; i < blocks; ++i) {
    for (std::size_t j = 0; j < 16; ++j) block[j] ^= in[16 * i + j];
    encryptBlock(block, out + 16 * i, roundKeysIn(schedule), rounds);
    std::memcpy(block, out + 16 * i, 16);
  }
  wipe(block, sizeof block);
}

void tableDecryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                     const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  std::uint8_t chain[16];
  std::uint8_t saved[16];
  std::memcpy(chain, iv, 16);
  for (std::size_t i = 0; i < blocks; ++i) {
    // Keep the ciphertext before the output overwrites it, so in == out works.
    std::memcpy(saved, in + 16 * i, 16);
    decryptBlock(saved, out + 16 * i, roundKeysIn(schedule), rounds);
    for (std::size_t j = 0; j < 16; ++j) out[16 * i + j] ^= chain[j];
    std::memcpy(chain, saved, 16);
  }
  wipe(chain, sizeof chain);
  wipe(saved, sizeof saved);
}

}  // namespace

const AesImpl aesTable = {"table",
                          AesKind::table,
                          false,
                          1,
                          tableRunnable,
                          tableScheduleKey,
                          tableEncryptBlock,
                          tableDecryptBlock,
                          tableEncryptEcb,
                          tableDecryptEcb,
                          tableEncryptCbc,
                          tableDecryptCbc};

}  // namespace kaltor::cipher
