#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/aes_ct_impl.h"
#include "cipher/aes_impl.h"
#include "cipher/wipe.h"

namespace cipher {

namespace ct {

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

}  // namespace ct

namespace {

bool runnable() { return true; }

void encryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
  ct::runEcb<false, std::uint64_t>(schedule, rounds, in, out, blocks);
}

void decryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
  ct::runEcb<true, std::uint64_t>(schedule, rounds, in, out, blocks);
}

void decryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  ct::decryptCbc<std::uint64_t>(schedule, rounds, iv, in, out, blocks);
}

}  // namespace

const AesImpl aesCt64 = {
    "ct64",     runnable,   ct::scheduleKey,   ct::encryptOne, ct::decryptOne,
    encryptEcb, decryptEcb, ct::encryptCbcOne, decryptCbc,
};

}  // namespace cipher
