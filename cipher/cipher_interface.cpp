// SPDX-License-Identifier: MIT
// The cipher interface: checks, key text parse, modes. Constant-time but for the table core.
#include "cipher/cipher_interface.h"

#include <cstddef>
#include <cstring>

#include "cipher/aes_impl.h"
#include "cipher/cfb1.h"
#include "cipher/declassify.h"
#include "cipher/rounds.h"
#include "cipher/wipe.h"

namespace kaltor::cipher {

namespace {

// Set in the value of hexDigit when the character is not a hexadecimal digit.
constexpr unsigned kNotHex = 0x10;

// 1 when 0 <= v < limit, else 0, for v from -256 to 255: arithmetic only, since
// key text is secret and a compiler may turn a comparison into a branch.
unsigned below(int v, unsigned limit) {
  const auto u = static_cast<unsigned>(v);
  return ((u - limit) >> 31) & ~(u >> 31) & 1u;
}

// The value 0..15 of a hexadecimal digit, or kNotHex (with junk in the low
// four bits) for any other character. Without branches or look-ups.
unsigned hexDigit(char ch) {
  const int c = static_cast<unsigned char>(ch);
  const int digit = c - '0';
  const int letter = (c | 0x20) - 'a';
  const unsigned isDigit = below(digit, 10);
  const unsigned isLetter = below(letter, 6);
  const unsigned value = ((0u - isDigit) & static_cast<unsigned>(digit)) |
                         ((0u - isLetter) & static_cast<unsigned>(letter + 10));
  return (value & 0xfu) | ((1u - (isDigit | isLetter)) * kNotHex);
}

// Byte from two characters of IV text, or -1 when either is not a digit.
// `text[1]` is only read when `text[0]` is a digit, so a terminator at `text[0]`
// ends the read.
int hexByte(const char* text) {
  const unsigned high = hexDigit(text[0]);
  if ((high & kNotHex) != 0) return -1;
  const unsigned low = hexDigit(text[1]);
  if ((low & kNotHex) != 0) return -1;
  return static_cast<int>((high << 4) | low);
}

// Copies at most `chars` characters of `text` into `to`, stopping at its
// terminator and zero-filling the rest of the `chars` positions. Nothing past
// the terminator is read; where it lies is a length, the one thing about the
// text that steers a branch, and the characters are then copied whole.
void copyKeyText(char* to, const char* text, int chars) {
  int length = 0;
  for (; length < chars; ++length) {
    bool ended = text[length] == '\0';
    declassify(&ended, sizeof ended);
    if (ended) break;
  }
  const auto copied = static_cast<std::size_t>(length);
  std::memcpy(to, text, copied);
  std::memset(to + copied, 0, static_cast<std::size_t>(chars) - copied);
}

// Key bytes from the first 2 * bytes characters of `text`; false when any of
// them is not a digit. Every character is read and converted alike, in one
// loop over the characters that the compiler can run in vector registers, and
// one flag gathers the verdict, so that nothing depends on where a bad
// character sits or what the digits are.
bool parseKeyText(const char* text, int bytes, std::uint8_t k[32]) {
  std::uint8_t digits[64];
  const int chars = 2 * bytes;
  unsigned bad = 0;
  for (int i = 0; i < chars; ++i) {
    const unsigned d = hexDigit(text[i]);
    bad |= d;
    digits[i] = static_cast<std::uint8_t>(d);
  }
  for (int i = 0; i < bytes; ++i)
    k[i] = static_cast<std::uint8_t>(((digits[2 * i] & 0xfu) << 4) | (digits[2 * i + 1] & 0xfu));
  wipe(digits, sizeof digits);
  bad &= kNotHex;
  declassify(&bad, sizeof bad);
  return bad == 0;
}

bool validMode(std::uint8_t mode) {
  return mode == MODE_ECB || mode == MODE_CBC || mode == MODE_CFB1;
}

// From the record alone, so that keys of different lengths work side by side.
int roundsOf(const KeyRecord* key) { return roundsFor(key->keyLength); }

// encryptBlocks and decryptBlocks. The key-direction rule: the forward
// transform serves enciphering in every mode and CFB-1 both ways; only ECB and
// CBC deciphering take a key made for deciphering.
std::int32_t runBlocks(const CipherRecord* cipher, const KeyRecord* key, const std::uint8_t* input,
                       std::int32_t inputBits, std::uint8_t* output, bool deciphering) {
  if (cipher == nullptr || key == nullptr || key->impl == nullptr) return ERR_CIPHER_STATE;
  const bool inverse = deciphering && cipher->mode != MODE_CFB1;
  if (key->direction != (inverse ? DIRECTION_DECRYPT : DIRECTION_ENCRYPT)) return ERR_CIPHER_STATE;
  const std::int32_t n = inputBits / 128;
  const std::size_t blocks = n > 0 ? static_cast<std::size_t>(n) : 0;
  const AesImpl& impl = *key->impl;
  switch (cipher->mode) {
    case MODE_ECB:
      (deciphering ? impl.decryptEcb : impl.encryptEcb)(key->roundKeys, roundsOf(key), input,
                                                        output, blocks);
      break;
    case MODE_CBC:
      (deciphering ? impl.decryptCbc : impl.encryptCbc)(key->roundKeys, roundsOf(key), cipher->iv,
                                                        input, output, blocks);
      break;
    case MODE_CFB1:
      (deciphering ? cfb1Decrypt : cfb1Encrypt)(impl, key->roundKeys, roundsOf(key), cipher->iv,
                                                input, output, blocks);
      break;
    default:
      return ERR_CIPHER_STATE;
  }
  return n * 128;
}

}  // namespace

int makeKey(KeyRecord* key, std::uint8_t direction, std::int32_t keyLength, const char* keyText) {
  if (key == nullptr) return ERR_KEY_RECORD;
  // Null until the round keys are whole, so that the block calls refuse the
  // record after any failure below.
  key->impl = nullptr;
  if (direction != DIRECTION_ENCRYPT && direction != DIRECTION_DECRYPT) return ERR_KEY_DIRECTION;
  key->direction = direction;
  if (keyLength != 128 && keyLength != 192 && keyLength != 256) return ERR_KEY_TEXT;
  key->keyLength = keyLength;
  if (keyText != nullptr) copyKeyText(key->keyText, keyText, keyLength / 4);

  std::uint8_t k[32];
  const bool parsed = parseKeyText(key->keyText, keyLength / 8, k);
  if (parsed) {
    const AesImpl* impl = activeImpl();
    impl->scheduleKey(k, keyLength, direction, key->roundKeys);
    key->impl = impl;
  }
  wipe(k, sizeof k);
  return parsed ? RESULT_OK : ERR_KEY_TEXT;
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
  return runBlocks(cipher, key, input, inputBits, output, false);
}

std::int32_t decryptBlocks(const CipherRecord* cipher, const KeyRecord* key,
                           const std::uint8_t* input, std::int32_t inputBits,
                           std::uint8_t* output) {
  return runBlocks(cipher, key, input, inputBits, output, true);
}

}  // namespace kaltor::cipher
