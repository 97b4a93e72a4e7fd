// SPDX-License-Identifier: MIT
// Bitsliced AES one block at a time, in 64-bit words. Constant-time.
#include "cipher/ct/one_block.h"

#include <cstring>

#include "cipher/ct/modes.h"
#include "cipher/ct/planes.h"
#include "cipher/ct/rounds.h"
#include "cipher/wipe.h"

namespace kaltor::cipher::ct {

void encryptOne(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                std::uint8_t out[16]) {
  runEcb<false, std::uint64_t>(schedule, rounds, in, out, 1);
}

void decryptOne(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                std::uint8_t out[16]) {
  runEcb<true, std::uint64_t>(schedule, rounds, in, out, 1);
}

void encryptCbcOne(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                   const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  // Block 0 is the live one; the other three stay whatever the last batch left.
  alignas(64) std::uint8_t batch[64] = {};
  std::memcpy(batch, iv, 16);
  std::uint64_t q[8];
  for (std::size_t n = 0; n < blocks; ++n) {
    for (std::size_t i = 0; i < 16; ++i) batch[i] ^= in[16 * n + i];
    loadBatch(batch, q);
    encryptBatch(schedule, rounds, q);
    storeBatch(q, batch);
    std::memcpy(out + 16 * n, batch, 16);
  }
  wipe(batch, sizeof batch);
}

}  // namespace kaltor::cipher::ct
