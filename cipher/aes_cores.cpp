#include "cipher/aes_cores.h"

#include <cstring>

namespace cipher {

namespace {

AesCore activeCoreValue = CORE_TABLE;

}  // namespace

bool coreAvailable(AesCore core) { return core == CORE_TABLE; }

AesCore activeCore() { return activeCoreValue; }

int pinCore(AesCore core) {
  if (!coreAvailable(core)) return 0;
  activeCoreValue = core;
  return 1;
}

void coreEncryptBlock(const RoundKeys roundKeys, const std::uint8_t in[16], std::uint8_t out[16]) {
  encryptBlock(in, out, roundKeys);
}

void coreEncryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i) encryptBlock(in + 16 * i, out + 16 * i, roundKeys);
}

void coreDecryptEcb(const RoundKeys roundKeys, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i) decryptBlock(in + 16 * i, out + 16 * i, roundKeys);
}

void coreEncryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16], const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks) {
  std::uint8_t block[16];
  std::memcpy(block, iv, 16);
  for (std::size_t i = 0; i < blocks; ++i) {
    for (int j = 0; j < 16; ++j) block[j] ^= in[16 * i + j];
    encryptBlock(block, out + 16 * i, roundKeys);
    std::memcpy(block, out + 16 * i, 16);
  }
}

void coreDecryptCbc(const RoundKeys roundKeys, const std::uint8_t iv[16], const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks) {
  std::uint8_t chain[16];
  std::uint8_t saved[16];
  std::memcpy(chain, iv, 16);
  for (std::size_t i = 0; i < blocks; ++i) {
    // Keep the ciphertext before the output overwrites it, so in == out works.
    std::memcpy(saved, in + 16 * i, 16);
    decryptBlock(saved, out + 16 * i, roundKeys);
    for (int j = 0; j < 16; ++j) out[16 * i + j] ^= chain[j];
    std::memcpy(chain, saved, 16);
  }
}

}  // namespace cipher
