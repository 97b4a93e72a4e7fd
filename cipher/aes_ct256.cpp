#include <cstddef>
#include <cstdint>

#include "cipher/aes_ct_impl.h"
#include "cipher/aes_impl.h"

#if defined(__x86_64__)

namespace cipher {

namespace {

// Four 64-bit lanes in one AVX2 register. Only the functions below are built
// for AVX2, so the program still starts on any x86-64; the vectors live only
// inside them (aes_ct_impl.h inlines everything), as passing 32-byte vectors
// between functions built without AVX2 would change the calling convention.
typedef std::uint64_t Lanes4 __attribute__((vector_size(32)));
#define KALTOR_CT256_TARGET __attribute__((target("avx2")))

bool runnable() { return __builtin_cpu_supports("avx2"); }

KALTOR_CT256_TARGET void encryptEcb(const std::uint8_t* schedule, int rounds,
                                    const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  ct::runEcb<false, Lanes4>(schedule, rounds, in, out, blocks);
}

KALTOR_CT256_TARGET void decryptEcb(const std::uint8_t* schedule, int rounds,
                                    const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  ct::runEcb<true, Lanes4>(schedule, rounds, in, out, blocks);
}

KALTOR_CT256_TARGET void decryptCbc(const std::uint8_t* schedule, int rounds,
                                    const std::uint8_t iv[16], const std::uint8_t* in,
                                    std::uint8_t* out, std::size_t blocks) {
  ct::decryptCbc<Lanes4>(schedule, rounds, iv, in, out, blocks);
}

}  // namespace

const AesImpl aesCt256 = {
    "ct256",    runnable,   ct::scheduleKey,   ct::encryptOne, ct::decryptOne,
    encryptEcb, decryptEcb, ct::encryptCbcOne, decryptCbc,
};

}  // namespace cipher

#else  // not x86-64

const cipher::AesImpl cipher::aesCt256 = cipher::absentImpl("ct256");

#endif
