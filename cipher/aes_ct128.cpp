#include <cstddef>
#include <cstdint>

#include "cipher/aes_ct_impl.h"
#include "cipher/aes_impl.h"

// Where every CPU of the architecture has a 128-bit vector unit: SSE2 on
// x86-64, NEON on aarch64. Elsewhere the compiler would split the vectors into
// scalar halves, which ct64 does better.
#if defined(__x86_64__) || defined(__aarch64__)

namespace cipher {

namespace {

typedef std::uint64_t Lanes2 __attribute__((vector_size(16)));

bool runnable() { return true; }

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

#else

const cipher::AesImpl cipher::aesCt128 = cipher::absentImpl("ct128");

#endif
