// SPDX-License-Identifier: MIT
// makeKey and cipherInit with arbitrary records, directions, key lengths, key
// text, modes and IV text, then the block calls with arbitrary inputBits over
// buffers sized exactly to the blocks they hold. Each result must be the code the
// interface documents for those arguments (modelled here), a block call may
// write only the blocks its result counts and must leave both records as they
// were, and what encryptBlocks makes must decipher back.
//
// Input, in order: flags; direction; key length selector (0-2 for 128, 192 and
// 256 bits, 3 for a raw 32-bit value that follows); key text length and bytes;
// mode; the mode already in the cipher record; IV text length and bytes;
// inputBits; number of blocks (0-16); the blocks. Flags:
//   bit 0 no key record; bit 1 no key text; bit 2 no IV text; bit 3 no cipher
//   record for the block calls; bit 4 no key record for them; bit 5 in place;
//   bit 6 the key record's stored key text comes from the input (64 bytes more);
//   bit 7 the record holds a good key before the call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/cipher_interface.h"
#include "fuzz/fuzz_input.h"

namespace {

using kaltorfuzz::FuzzInput;
using kaltorfuzz::takeByte;
using kaltorfuzz::takeBytes;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "make_key: %s\n", what);
    std::abort();
  }
}

// memcmp, which may not be handed the null pointer of an empty vector.
bool sameBytes(const void* a, const void* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A heap copy with a terminator and nothing after it, so that any read past
// the terminator is caught.
char* terminatedCopy(const std::vector<std::uint8_t>& bytes) {
  auto* text = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (!bytes.empty()) std::memcpy(text, bytes.data(), bytes.size());
  text[bytes.size()] = '\0';
  return text;
}

int expectedMakeKey(bool noRecord, std::uint8_t direction, std::int32_t keyLength,
                    const char* keyText, const char stored[64]) {
  if (noRecord) return kaltor::cipher::ERR_KEY_RECORD;
  if (direction > 1) return kaltor::cipher::ERR_KEY_DIRECTION;
  if (keyLength != 128 && keyLength != 192 && keyLength != 256) return kaltor::cipher::ERR_KEY_TEXT;
  const int chars = keyLength / 4;
  char copy[64];
  std::memcpy(copy, stored, 64);
  if (keyText != nullptr) {
    const int length = static_cast<int>(std::strlen(keyText));
    for (int i = 0; i < chars; ++i) copy[i] = i < length ? keyText[i] : '\0';
  }
  for (int i = 0; i < chars; ++i) {
    if (hexValue(static_cast<unsigned char>(copy[i])) < 0) return kaltor::cipher::ERR_KEY_TEXT;
  }
  return kaltor::cipher::RESULT_OK;
}

bool validMode(std::uint8_t mode) { return mode >= 1 && mode <= 3; }

std::int32_t expectedBlocks(bool encrypting, const kaltor::cipher::CipherRecord* c,
                            const kaltor::cipher::KeyRecord* k, std::int32_t inputBits) {
  if (c == nullptr || k == nullptr || !validMode(c->mode)) return kaltor::cipher::ERR_CIPHER_STATE;
  const bool cfb = c->mode == kaltor::cipher::MODE_CFB1;
  const bool forwardKey = k->direction == kaltor::cipher::DIRECTION_ENCRYPT;
  if (encrypting ? !forwardKey : cfb != forwardKey) return kaltor::cipher::ERR_CIPHER_STATE;
  return inputBits / 128 * 128;
}

// One block call over `blocks` blocks with everything checked around it;
// returns its result.
std::int32_t blockCall(bool encrypting, const kaltor::cipher::CipherRecord* c,
                       const kaltor::cipher::KeyRecord* k, const std::vector<std::uint8_t>& data,
                       std::int32_t inputBits, bool inPlace, std::vector<std::uint8_t>* result) {
  const std::size_t bytes = data.size();
  auto* input = static_cast<std::uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
  if (bytes != 0) std::memcpy(input, data.data(), bytes);
  auto* output = inPlace ? input : static_cast<std::uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
  if (!inPlace) std::memset(output, 0xA5, bytes);
  std::vector<std::uint8_t> before(output, output + bytes);

  kaltor::cipher::CipherRecord cipherBefore{};
  kaltor::cipher::KeyRecord keyBefore{};
  if (c != nullptr) std::memcpy(&cipherBefore, c, sizeof cipherBefore);
  if (k != nullptr) std::memcpy(&keyBefore, k, sizeof keyBefore);

  const std::int32_t got = encrypting
                               ? kaltor::cipher::encryptBlocks(c, k, input, inputBits, output)
                               : kaltor::cipher::decryptBlocks(c, k, input, inputBits, output);
  check(got == expectedBlocks(encrypting, c, k, inputBits), "block call result");
  const std::size_t done = got > 0 ? static_cast<std::size_t>(got / 128) * 16 : 0;
  check(done <= bytes, "more blocks than the buffer holds");
  check(sameBytes(output + done, before.data() + done, bytes - done),
        "bytes past the counted blocks changed");
  check(c == nullptr || std::memcmp(&cipherBefore, c, sizeof cipherBefore) == 0,
        "block call changed the cipher record");
  check(k == nullptr || std::memcmp(&keyBefore, k, sizeof keyBefore) == 0,
        "block call changed the key record");
  result->assign(output, output + done);
  if (!inPlace) std::free(output);
  std::free(input);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in{data, size};
  const std::uint8_t flags = takeByte(&in);
  const std::uint8_t direction = takeByte(&in);
  const int lengthSel = takeByte(&in) % 4;
  static const std::int32_t kLengths[] = {128, 192, 256};
  const std::int32_t keyLength = lengthSel < 3 ? kLengths[lengthSel] : kaltorfuzz::takeInt32(&in);
  std::vector<std::uint8_t> keyBytes(takeByte(&in));
  takeBytes(&in, keyBytes.data(), keyBytes.size());
  const std::uint8_t mode = takeByte(&in);
  const std::uint8_t oldMode = takeByte(&in);
  std::vector<std::uint8_t> ivBytes(takeByte(&in));
  takeBytes(&in, ivBytes.data(), ivBytes.size());
  std::int32_t inputBits = kaltorfuzz::takeInt32(&in);
  const std::size_t blocks = takeByte(&in) % 17;
  std::vector<std::uint8_t> blockData(16 * blocks);
  takeBytes(&in, blockData.data(), blockData.size());

  kaltor::cipher::KeyRecord key{};
  if ((flags & 0x40) != 0) {
    takeBytes(&in, reinterpret_cast<std::uint8_t*>(key.keyText), sizeof key.keyText);
  }
  char* keyText = (flags & 2) != 0 ? nullptr : terminatedCopy(keyBytes);
  if ((flags & 0x80) != 0) {
    // A good key first; its stored text is put back, as the model reads it.
    char saved[64];
    std::memcpy(saved, key.keyText, 64);
    const std::string zeros(64, '0');
    check(kaltor::cipher::makeKey(&key, static_cast<std::uint8_t>(direction & 1), 256,
                                  zeros.c_str()) == kaltor::cipher::RESULT_OK,
          "makeKey of a good key");
    std::memcpy(key.keyText, saved, 64);
  }
  char stored[64];
  std::memcpy(stored, key.keyText, 64);
  const bool noKey = (flags & 1) != 0;
  const int made = kaltor::cipher::makeKey(noKey ? nullptr : &key, direction, keyLength, keyText);
  check(made == expectedMakeKey(noKey, direction, keyLength, keyText, stored), "makeKey result");
  std::free(keyText);

  kaltor::cipher::CipherRecord c{};
  c.mode = oldMode;
  for (int i = 0; i < 16; ++i) c.iv[i] = static_cast<std::uint8_t>(0x30 + i);
  const kaltor::cipher::CipherRecord untouched = c;
  char* ivText = (flags & 4) != 0 ? nullptr : terminatedCopy(ivBytes);
  const int init = kaltor::cipher::cipherInit(&c, mode, ivText);
  if (!validMode(mode)) {
    check(init == kaltor::cipher::ERR_CIPHER_MODE, "cipherInit result for a bad mode");
    check(std::memcmp(&c, &untouched, sizeof c) == 0, "a bad mode changed the cipher record");
  } else {
    check(c.mode == mode, "cipherInit mode");
    int expected = kaltor::cipher::RESULT_OK;
    for (int i = 0; i < 16 && ivText != nullptr; ++i) {
      const std::size_t at = 2 * static_cast<std::size_t>(i);
      const int hi = at < ivBytes.size() ? hexValue(ivBytes[at]) : -1;
      const int lo = hi >= 0 && at + 1 < ivBytes.size() ? hexValue(ivBytes[at + 1]) : -1;
      if (hi < 0 || lo < 0) {
        expected = kaltor::cipher::ERR_IV_TEXT;
        check(std::memcmp(c.iv + i, untouched.iv + i, 16 - static_cast<std::size_t>(i)) == 0,
              "IV bytes after the bad digit changed");
        break;
      }
      check(c.iv[i] == (hi << 4 | lo), "IV byte");
    }
    if (ivText == nullptr) {
      static const std::uint8_t kZero[16] = {};
      check(std::memcmp(c.iv, kZero, 16) == 0, "null IV text gives a zero IV");
    }
    check(init == expected, "cipherInit result");
  }
  std::free(ivText);

  // A record that a failed makeKey left is refused, whatever it held before.
  if (made != kaltor::cipher::RESULT_OK) {
    if (noKey || !validMode(c.mode)) return 0;
    std::uint8_t block[16] = {};
    check(kaltor::cipher::encryptBlocks(&c, &key, block, 128, block) ==
                  kaltor::cipher::ERR_CIPHER_STATE &&
              kaltor::cipher::decryptBlocks(&c, &key, block, 128, block) ==
                  kaltor::cipher::ERR_CIPHER_STATE,
          "a block call took the record of a failed makeKey");
    return 0;
  }
  if (inputBits / 128 > static_cast<std::int32_t>(blocks)) {
    inputBits = static_cast<std::int32_t>(blocks) * 128 + inputBits % 128;
  }
  const kaltor::cipher::CipherRecord* cp = (flags & 8) != 0 ? nullptr : &c;
  const kaltor::cipher::KeyRecord* kp = (flags & 0x10) != 0 ? nullptr : &key;
  const bool inPlace = (flags & 0x20) != 0;
  std::vector<std::uint8_t> enciphered;
  std::vector<std::uint8_t> deciphered;
  const std::int32_t encBits = blockCall(true, cp, kp, blockData, inputBits, inPlace, &enciphered);
  blockCall(false, cp, kp, blockData, inputBits, inPlace, &deciphered);

  // Deciphering what was enciphered gives the blocks back, with a key record
  // for the other direction made from the stored key text (CFB-1 keeps its key).
  if (encBits > 0) {
    kaltor::cipher::KeyRecord inverse = key;
    const std::uint8_t back = c.mode == kaltor::cipher::MODE_CFB1
                                  ? kaltor::cipher::DIRECTION_ENCRYPT
                                  : kaltor::cipher::DIRECTION_DECRYPT;
    check(kaltor::cipher::makeKey(&inverse, back, key.keyLength, nullptr) ==
              kaltor::cipher::RESULT_OK,
          "makeKey from stored key text");
    std::vector<std::uint8_t> roundTrip;
    blockCall(false, &c, &inverse, enciphered, encBits, inPlace, &roundTrip);
    check(sameBytes(roundTrip.data(), blockData.data(), roundTrip.size()) &&
              roundTrip.size() == enciphered.size(),
          "round trip");
  }
  return 0;
}
