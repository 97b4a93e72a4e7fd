#include <cstddef>
#include <cstdint>

#include "cipher/aes_ct.h"
#include "cipher/aes_ct_impl.h"

namespace cipher {

namespace {

// Two 64-bit lanes: SSE2 (part of every x86-64) or NEON. Elsewhere the compiler
// would split the vectors into scalar halves, which ct64 does better.
typedef std::uint64_t Lanes2 __attribute__((vector_size(16)));

bool runnable() {
#if defined(__x86_64__) || defined(__aarch64__)
  return true;
#else
  return false;
#endif
}

void encryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
  ct::runEcb<false, Lanes2>(schedule, rounds, in, out, blocks);
}

void decryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
  ct::runEcb<true, Lanes2>(schedule, rounds, in, out, blocks);
}

void decryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  ct::decryptCbc<Lanes2>(schedule, rounds, iv, in, out, blocks);
}

}  // namespace

const AesImpl aesCt128 = {
    "ct128",    runnable,   ct::scheduleKey,   ct::encryptOne, ct::decryptOne,
    encryptEcb, decryptEcb, ct::encryptCbcOne, decryptCbc,
};

}  // namespace cipher
