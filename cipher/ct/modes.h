// SPDX-License-Identifier: MIT
// Bitsliced ECB both ways and CBC deciphering in whole batches. Constant-time.
//
// Over any word type W; only lengths and counts, which are public, steer them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/ct/planes.h"
#include "cipher/ct/rounds.h"
#include "cipher/wipe.h"

namespace kaltor::cipher::ct {

// ECB: whole batches straight from `in` to `out`, a last part batch through a
// zero-filled buffer. Every batch is read before it is written, so in == out
// works.
template <bool Decrypt, class W>
KALTOR_CT_INLINE void runEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                             std::uint8_t* out, std::size_t blocks) {
  constexpr std::size_t batch = kBatch<W>;
  W q[8];
  for (; blocks >= batch; blocks -= batch, in += 16 * batch, out += 16 * batch) {
    loadBatch(in, q);
    runBatch<Decrypt>(schedule, rounds, q);
    storeBatch(q, out);
  }
  if (blocks == 0) return;
  alignas(64) std::uint8_t part[16 * batch] = {};
  std::memcpy(part, in, 16 * blocks);
  loadBatch(part, q);
  runBatch<Decrypt>(schedule, rounds, q);
  storeBatch(q, part);
  std::memcpy(out, part, 16 * blocks);
  wipe(part, sizeof part);
}

// CBC deciphering a batch at a time: the ciphertext of the batch is kept before
// the output may overwrite it, for the chaining of this batch and the next.
template <class W>
KALTOR_CT_INLINE void decryptCbc(const std::uint8_t* schedule, int rounds,
                                 const std::uint8_t iv[16], const std::uint8_t* in,
                                 std::uint8_t* out, std::size_t blocks) {
  constexpr std::size_t batch = kBatch<W>;
  alignas(64) std::uint8_t chain[16 * (batch + 1)];
  alignas(64) std::uint8_t plain[16 * batch];
  W q[8];
  std::memcpy(chain, iv, 16);
  while (blocks > 0) {
    const std::size_t n = blocks < batch ? blocks : batch;
    std::memcpy(chain + 16, in, 16 * n);
    if (n < batch) std::memset(chain + 16 * (n + 1), 0, 16 * (batch - n));
    loadBatch(chain + 16, q);
    decryptBatch(schedule, rounds, q);
    storeBatch(q, plain);
    for (std::size_t i = 0; i < 16 * n; ++i) out[i] = plain[i] ^ chain[i];
    std::memcpy(chain, chain + 16 * n, 16);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
  wipe(chain, sizeof chain);
  wipe(plain, sizeof plain);
}

}  // namespace kaltor::cipher::ct
