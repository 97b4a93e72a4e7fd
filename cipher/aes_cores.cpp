#include "cipher/aes_cores.h"

#include <cstring>

#include "cipher/aes_ni.h"

namespace cipher {

namespace {

// The active core, or kUnchosen before the first use. One byte, read on every
// call, so that the 128 calls per block of CFB-1 pay one load and a branch.
constexpr std::uint8_t kUnchosen = 0xff;
std::uint8_t chosenCore = kUnchosen;

#if KALTOR_AESNI
// Whether the AES-NI core runs its multi-block work two blocks per 256-bit
// register; decided with the core, from the CPU as well.
bool wideRuns = false;
#endif

// Out of line, so that the callers' common path stays a load and a compare.
[[gnu::noinline, gnu::cold]] AesCore chooseCore() {
  chosenCore = coreAvailable(CORE_AESNI) ? CORE_AESNI : CORE_TABLE;
#if KALTOR_AESNI
  wideRuns = niWideSupported();
#endif
  return static_cast<AesCore>(chosenCore);
}

AesCore currentCore() {
  if (chosenCore == kUnchosen) [[unlikely]]
    return chooseCore();
  return static_cast<AesCore>(chosenCore);
}

#if KALTOR_AESNI
bool runsOnAesNi() { return currentCore() == CORE_AESNI; }
#endif

}  // namespace

bool coreAvailable(AesCore core) {
  switch (core) {
    case CORE_TABLE:
      return true;
    case CORE_AESNI:
#if KALTOR_AESNI
      return niSupported();
#else
      return false;
#endif
  }
  return false;
}

AesCore activeCore() { return currentCore(); }

int pinCore(AesCore core) {
  currentCore();
  if (!coreAvailable(core)) return 0;
  chosenCore = core;
  return 1;
}

void coreEncryptBlock(const RoundKeys roundKeys, const std::uint8_t in[16], std::uint8_t out[16]) {
#if KALTOR_AESNI
  if (runsOnAesNi()) return niEncryptBlock(roundKeys, in, out);
#endif
  encryptBlock(in, out, roundKeys);
}

void coreEncryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) {
#if KALTOR_AESNI
  if (runsOnAesNi()) {
    if (wideRuns) return niWideEncryptEcb(roundKeys, in, out, blocks);
    return niEncryptEcb(roundKeys, in, out, blocks);
  }
#endif
  for (std::size_t i = 0; i < blocks; ++i) encryptBlock(in + 16 * i, out + 16 * i, roundKeys);
}

void coreDecryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) {
#if KALTOR_AESNI
  if (runsOnAesNi()) {
    if (wideRuns) return niWideDecryptEcb(roundKeys, in, out, blocks);
    return niDecryptEcb(roundKeys, in, out, blocks);
  }
#endif
  for (std::size_t i = 0; i < blocks; ++i) decryptBlock(in + 16 * i, out + 16 * i, roundKeys);
}

void coreEncryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16], const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks) {
#if KALTOR_AESNI
  if (runsOnAesNi()) return niEncryptCbc(roundKeys, iv, in, out, blocks);
#endif
  std::uint8_t block[16];
  std::memcpy(block, iv, 16);
  for (std::size_t i = 0; i < blocks; ++i) {
    for (std::size_t j = 0; j < 16; ++j) block[j] ^= in[16 * i + j];
    encryptBlock(block, out + 16 * i, roundKeys);
    std::memcpy(block, out + 16 * i, 16);
  }
}

void coreDecryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16], const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks) {
#if KALTOR_AESNI
  if (runsOnAesNi()) {
    if (wideRuns) return niWideDecryptCbc(roundKeys, iv, in, out, blocks);
    return niDecryptCbc(roundKeys, iv, in, out, blocks);
  }
#endif
  std::uint8_t chain[16];
  std::uint8_t saved[16];
  std::memcpy(chain, iv, 16);
  for (std::size_t i = 0; i < blocks; ++i) {
    // Keep the ciphertext before the output overwrites it, so in == out works.
    std::memcpy(saved, in + 16 * i, 16);
    decryptBlock(saved, out + 16 * i, roundKeys);
    for (std::size_t j = 0; j < 16; ++j) out[16 * i + j] ^= chain[j];
    std::memcpy(chain, saved, 16);
  }
}

}  // namespace cipher
