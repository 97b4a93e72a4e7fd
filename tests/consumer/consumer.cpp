// SPDX-License-Identifier: MIT
// Enciphers the example of FIPS-197 appendix C.3 (AES-256) through a shared
// library built against the cipher library, and deciphers it here through the
// cipher library itself; prints the ciphertext, and exits with status 0 when
// both give the standard's bytes.
#include <kaltor/cipher_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fips_example.h"

namespace {

const char kKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::uint8_t kPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const std::uint8_t kCipher[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                  0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};

}  // namespace

int main() {
  std::uint8_t block[16];
  if (!encipherFipsExample(block)) {
    std::puts("consumer: the shared library's set-up or block call failed");
    return 1;
  }
  std::printf("consumer: FIPS-197 C.3 AES-256 ciphertext ");
  for (std::uint8_t byte : block) std::printf("%02x", byte);
  std::printf(" (%s)\n", kaltor::cipher::coreName());
  if (std::memcmp(block, kCipher, 16) != 0) {
    std::puts("consumer: enciphering gave the wrong block");
    return 1;
  }
  kaltor::cipher::KeyRecord decryptKey{};
  kaltor::cipher::CipherRecord ecb{};
  std::uint8_t back[16];
  if (kaltor::cipher::makeKey(&decryptKey, kaltor::cipher::DIRECTION_DECRYPT, 256, kKey) !=
          kaltor::cipher::RESULT_OK ||
      kaltor::cipher::cipherInit(&ecb, kaltor::cipher::MODE_ECB, nullptr) !=
          kaltor::cipher::RESULT_OK ||
      kaltor::cipher::decryptBlocks(&ecb, &decryptKey, block, 128, back) != 128 ||
      std::memcmp(back, kPlain, 16) != 0) {
    std::puts("consumer: deciphering gave the wrong block");
    return 1;
  }
  std::puts("consumer: deciphered back to the plaintext");
  return 0;
}
