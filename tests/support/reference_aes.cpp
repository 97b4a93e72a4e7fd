// SPDX-License-Identifier: MIT
#include "tests/support/reference_aes.h"

#if KALTOR_ORACLE

namespace testsupport {

// Gives the tests one AES to compare with, chosen at build time. With KALTOR_ORACLE set, the call
// goes straight to opensslAes; otherwise it pins a core by name and drives the cipher interface,
// with key and IV passed as text.
bool referenceAes(AesMode mode, int keyBits, bool encipher, const std::uint8_t* key,
                  const std::uint8_t* iv, const std::uint8_t* in, std::size_t size,
                  std::uint8_t* out) {
  return opensslAes(mode, keyBits, encipher, key, iv, in, size, out);
}

const char* referenceName() { return "OpenSSL"; }

}  // namespace testsupport

#else

#include <string>

#include "cipher/cipher_interface.h"
#include "tests/support/bytes.h"
#include "tests/support/cores.h"

namespace testsupport {

bool referenceAes(AesMode mode, int keyBits, bool encipher, const std::uint8_t* key,
                  const std::uint8_t* iv, const std::uint8_t* in, std::size_t size,
                  std::uint8_t* out) {
  using namespace kaltor::cipher;
  if (size % 16 != 0) return false;  // the interface runs whole blocks only
  // The pin lives until the function returns, so key setup and the block calls all fall within it.
  const PinnedCore pin(referenceName());
  if (!pin.pinned()) return false;
  // CFB-1 runs the forward transform both ways.
  const std::uint8_t direction =
      encipher || mode == AesMode::CFB1 ? DIRECTION_ENCRYPT : DIRECTION_DECRYPT;
  const std::uint8_t modeCode = mode == AesMode::ECB   ? MODE_ECB
                                : mode == AesMode::CBC ? MODE_CBC
                                                       : MODE_CFB1;
  KeyRecord k{};
  CipherRecord c{};
  const std::string keyText = toHex(key, static_cast<std::size_t>(keyBits / 8));
  // ECB never reads iv, so it may be null there; 32 digits match the length of a 16-byte IV in
  // hex.
  const std::string ivText = mode == AesMode::ECB ? std::string(32, '0') : toHex(iv, 16);
  if (makeKey(&k, direction, keyBits, keyText.c_str()) != RESULT_OK ||
      cipherInit(&c, modeCode, ivText.c_str()) != RESULT_OK)
    return false;
  const auto bits = static_cast<std::int32_t>(size * 8);
  // CFB1 has the same direction in its key both ways, so this choice alone tells enciphering from
  // deciphering.
  const std::int32_t done =
      encipher ? encryptBlocks(&c, &k, in, bits, out) : decryptBlocks(&c, &k, in, bits, out);
  // The interface counts in bits: 32 bytes must give 256.
  return done == bits;
}

const char* referenceName() { return "table"; }

}  // namespace testsupport

#endif
