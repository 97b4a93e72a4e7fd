// SPDX-License-Identifier: MIT
// Prints the name of the AES implementation the library chose at its first use,
// and then the one a fresh key record names, for the tests of KALTOR_CORE.
#include <cstdio>

#include "cipher/aes_impl.h"
#include "cipher/cipher_interface.h"

int main() {
  std::printf("%s\n", kaltor::cipher::coreName());
  kaltor::cipher::KeyRecord key{};
  if (kaltor::cipher::makeKey(&key, kaltor::cipher::DIRECTION_ENCRYPT, 128,
                              "000102030405060708090a0b0c0d0e0f") != kaltor::cipher::RESULT_OK)
    return 1;
  std::printf("%s\n", key.impl->name);
  return 0;
}
