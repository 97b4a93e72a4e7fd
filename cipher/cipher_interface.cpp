#include "cipher/cipher_interface.h"

#include <cstddef>
#include <cstring>

#include "cipher/aes_cores.h"
#include "cipher/wipe.h"

namespace cipher {

namespace {

// Value 0..15 of a hexadecimal digit, or -1. Branch-free, since key text is secret.
int hexValue(char ch) {
  const int c = static_cast<unsigned char>(ch);
  const int digit = c - '0';
  const int letter = (c | 0x20) - 'a';
  const int isDigit = static_cast<int>(digit >= 0) & static_cast<int>(digit <= 9);
  const int isLetter = static_cast<int>(letter >= 0) & static_cast<int>(letter <= 5);
  return (isDigit * digit) + (isLetter * (letter + 10)) - (1 - (isDigit | isLetter));
}

// Byte from two characters, or -1 when either is not a digit. `text[1]` is only
// read when `text[0]` is a digit, so a terminator at `text[0]` ends the read.
int hexByte(const char* text) {
  const int high = hexValue(text[0]);
  if (high < 0) return -1;
  const int low = hexValue(text[1]);
  if (low < 0) return -1;
  return (high << 4) | low;
}

bool validMode(std::uint8_t mode) {
  return mode == MODE_ECB || mode == MODE_CBC || mode == MODE_CFB1;
}

inline int bitOf(std::uint8_t byte, int j) { return (byte >> (7 - j)) & 1; }

// CFB-1 over `blocks` blocks: one forward transform per bit; the register takes
// the ciphertext bit, which is the output bit enciphering and the input bit
// deciphering. Each input byte is read whole before its output byte is written.
void runCfb1(const KeyRecord* key, const std::uint8_t ivIn[16], const std::uint8_t* input,
             std::uint8_t* output, std::size_t blocks, bool deciphering) {
  std::uint8_t iv[16];
  std::uint8_t block[16];
  std::memcpy(iv, ivIn, 16);
  for (std::size_t n = 0; n < 16 * blocks; ++n) {
    const std::uint8_t in = input[n];
    unsigned out = 0;
    for (int j = 0; j < 8; ++j) {
      coreEncryptBlock(key->roundKeys, iv, block);
      const int inBit = bitOf(in, j);
      const int outBit = inBit ^ (block[0] >> 7);
      out = (out << 1) | static_cast<unsigned>(outBit);
      for (int i = 0; i < 15; ++i)
        iv[i] = static_cast<std::uint8_t>((iv[i] << 1) | (iv[i + 1] >> 7));
      iv[15] = static_cast<std::uint8_t>((iv[15] << 1) | (deciphering ? inBit : outBit));
    }
    output[n] = static_cast<std::uint8_t>(out);
  }
  wipe(iv, sizeof iv);
  wipe(block, sizeof block);
}

}  // namespace

int makeKey(KeyRecord* key, std::uint8_t direction, std::int32_t keyLength, const char* keyText) {
  if (key == nullptr) return ERR_KEY_RECORD;
  if (direction != DIRECTION_ENCRYPT && direction != DIRECTION_DECRYPT) return ERR_KEY_DIRECTION;
  key->direction = direction;
  if (keyLength != 128 && keyLength != 192 && keyLength != 256) return ERR_KEY_TEXT;
  key->keyLength = keyLength;

  const int chars = keyLength / 4;
  if (keyText != nullptr) {
    int i = 0;
    for (; i < chars && keyText[i] != '\0'; ++i) key->keyText[i] = keyText[i];
    for (; i < chars; ++i) key->keyText[i] = '\0';
  }

  roundCount = keyLength / 32 + 6;

  std::uint8_t k[32];
  for (int i = 0; i < keyLength / 8; ++i) {
    const int b = hexByte(&key->keyText[2 * i]);
    if (b < 0) {
      wipe(k, sizeof k);
      return ERR_KEY_TEXT;
    }
    k[i] = static_cast<std::uint8_t>(b);
  }
  scheduleKey(k, keyLength, key->roundKeys);
  if (direction == DIRECTION_DECRYPT) invertSchedule(keyLength, key->roundKeys);
  wipe(k, sizeof k);
  return RESULT_OK;
}

int cipherInit(CipherRecord* cipher, std::uint8_t mode, const char* ivText) {
  if (!validMode(mode)) return ERR_CIPHER_MODE;
  cipher->mode = mode;
  if (ivText == nullptr) {
    std::memset(cipher->iv, 0, sizeof cipher->iv);
    return RESULT_OK;
  }
  for (int i = 0; i < 16; ++i) {
    const int b = hexByte(ivText + 2 * i);
    if (b < 0) return ERR_IV_TEXT;
    cipher->iv[i] = static_cast<std::uint8_t>(b);
  }
  return RESULT_OK;
}

std::int32_t encryptBlocks(const CipherRecord* cipher, const KeyRecord* key,
                           const std::uint8_t* input, std::int32_t inputBits,
                           std::uint8_t* output) {
  if (cipher == nullptr || key == nullptr || key->direction == DIRECTION_DECRYPT) {
    return ERR_CIPHER_STATE;
  }
  const std::int32_t n = inputBits / 128;
  const std::size_t blocks = n > 0 ? static_cast<std::size_t>(n) : 0;
  switch (cipher->mode) {
    case MODE_ECB:
      coreEncryptEcb(key->roundKeys, input, output, blocks);
      break;
    case MODE_CBC:
      coreEncryptCbc(key->roundKeys, cipher->iv, input, output, blocks);
      break;
    case MODE_CFB1:
      runCfb1(key, cipher->iv, input, output, blocks, false);
      break;
    default:
      return ERR_CIPHER_STATE;
  }
  return n * 128;
}

std::int32_t decryptBlocks(const CipherRecord* cipher, const KeyRecord* key,
                           const std::uint8_t* input, std::int32_t inputBits,
                           std::uint8_t* output) {
  if (cipher == nullptr || key == nullptr) return ERR_CIPHER_STATE;
  if (cipher->mode != MODE_CFB1 && key->direction == DIRECTION_ENCRYPT) return ERR_CIPHER_STATE;
  if (cipher->mode == MODE_CFB1 && key->direction == DIRECTION_DECRYPT) return ERR_CIPHER_STATE;
  const std::int32_t n = inputBits / 128;
  const std::size_t blocks = n > 0 ? static_cast<std::size_t>(n) : 0;
  switch (cipher->mode) {
    case MODE_ECB:
      coreDecryptEcb(key->roundKeys, input, output, blocks);
      break;
    case MODE_CBC:
      coreDecryptCbc(key->roundKeys, cipher->iv, input, output, blocks);
      break;
    case MODE_CFB1:
      runCfb1(key, cipher->iv, input, output, blocks, true);
      break;
    default:
      return ERR_CIPHER_STATE;
  }
  return n * 128;
}

}  // namespace cipher
