// SPDX-License-Identifier: MIT
#include "fips_example.h"

#include <kaltor/cipher_interface.h>

namespace {

// Hexadecimal text: 64 digits for the 32 bytes of a 256-bit key. The plaintext below is raw bytes.
const char kKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::uint8_t kPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

}  // namespace

bool encipherFipsExample(std::uint8_t block[16]) {
  kaltor::cipher::KeyRecord key{};
  kaltor::cipher::CipherRecord ecb{};
  // && stops at the first failure, so no block is enciphered after a failed set-up. Lengths count
  // bits: 128 is one block.
  return kaltor::cipher::makeKey(&key, kaltor::cipher::DIRECTION_ENCRYPT, 256, kKey) ==
             kaltor::cipher::RESULT_OK &&
         kaltor::cipher::cipherInit(&ecb, kaltor::cipher::MODE_ECB, nullptr) ==
             kaltor::cipher::RESULT_OK &&
         kaltor::cipher::encryptBlocks(&ecb, &key, kPlain, 128, block) == 128;
}
