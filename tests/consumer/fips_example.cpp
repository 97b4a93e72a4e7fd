#include "fips_example.h"

#include <kaltor/cipher_interface.h>

namespace {

const char kKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::uint8_t kPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

}  // namespace

bool encipherFipsExample(std::uint8_t block[16]) {
  cipher::KeyRecord key{};
  cipher::CipherRecord ecb{};
  return cipher::makeKey(&key, cipher::DIRECTION_ENCRYPT, 256, kKey) == cipher::RESULT_OK &&
         cipher::cipherInit(&ecb, cipher::MODE_ECB, nullptr) == cipher::RESULT_OK &&
         cipher::encryptBlocks(&ecb, &key, kPlain, 128, block) == 128;
}
