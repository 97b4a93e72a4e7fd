// SPDX-License-Identifier: MIT
// The same key (128, 192 or 256 bits), IV and blocks through every AES
// implementation this CPU can run, pinned in turn by name, in ECB, CBC and
// CFB-1, enciphering and deciphering: each must give the table-driven core's
// bytes, and deciphering must give the blocks back.
//
// Input: key length selector, 32 key bytes, 16 IV bytes, a block count (0-40;
// CFB-1 takes at most the first 4 blocks, at 128 transforms a block), then the
// blocks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/aes_impl.h"
#include "cipher/cipher_interface.h"
#include "fuzz/fuzz_input.h"

namespace {

using kaltorfuzz::FuzzInput;
using Bytes = std::vector<std::uint8_t>;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "cores_agree: %s\n", what);
    std::abort();
  }
}

// Enciphers and deciphers `data` on the implementation `core` in `mode`; the
// results land in `enc` and `dec` (deciphering `data` itself, not `enc`, so that both
// directions see arbitrary input) and `back` (deciphering `enc`).
void runCore(const char* core, std::uint8_t mode, const char* keyText, std::int32_t keyLength,
             const char* ivText, const Bytes& data, Bytes* enc, Bytes* dec, Bytes* back) {
  check(kaltor::cipher::pinCore(core) == kaltor::cipher::RESULT_OK, "pinCore");
  kaltor::cipher::KeyRecord forward;
  kaltor::cipher::KeyRecord inverse;
  kaltor::cipher::CipherRecord c;
  check(
      kaltor::cipher::makeKey(&forward, kaltor::cipher::DIRECTION_ENCRYPT, keyLength, keyText) == 1,
      "makeKey");
  const std::uint8_t inverseDirection = mode == kaltor::cipher::MODE_CFB1
                                            ? kaltor::cipher::DIRECTION_ENCRYPT
                                            : kaltor::cipher::DIRECTION_DECRYPT;
  check(kaltor::cipher::makeKey(&inverse, inverseDirection, keyLength, keyText) == 1,
        "makeKey inverse");
  check(kaltor::cipher::cipherInit(&c, mode, ivText) == 1, "cipherInit");
  const auto bits = static_cast<std::int32_t>(data.size() * 8);
  enc->assign(data.size(), 0);
  dec->assign(data.size(), 0);
  back->assign(data.size(), 0);
  check(kaltor::cipher::encryptBlocks(&c, &forward, data.data(), bits, enc->data()) == bits,
        "encrypt");
  check(kaltor::cipher::decryptBlocks(&c, &inverse, data.data(), bits, dec->data()) == bits,
        "decrypt");
  check(kaltor::cipher::decryptBlocks(&c, &inverse, enc->data(), bits, back->data()) == bits,
        "decrypt back");
}

// Names of the implementations this CPU can run, the table-driven core first.
std::vector<const char*> runnableCores() {
  std::vector<const char*> names = {"table"};
  std::size_t count = 0;
  const kaltor::cipher::AesImpl* const* impls = kaltor::cipher::allImpls(&count);
  for (std::size_t i = 0; i < count; ++i) {
    if (impls[i]->runnable() && std::strcmp(impls[i]->name, "table") != 0)
      names.push_back(impls[i]->name);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in{data, size};
  static const std::int32_t kLengths[] = {128, 192, 256};
  const std::int32_t keyLength = kLengths[kaltorfuzz::takeByte(&in) % 3];
  std::uint8_t key[32];
  std::uint8_t iv[16];
  kaltorfuzz::takeBytes(&in, key, sizeof key);
  kaltorfuzz::takeBytes(&in, iv, sizeof iv);
  const std::size_t blocks = kaltorfuzz::takeByte(&in) % 41;
  Bytes blockData(16 * blocks);
  kaltorfuzz::takeBytes(&in, blockData.data(), blockData.size());

  char keyText[65];
  char ivText[33];
  for (int i = 0; i < 32; ++i) std::snprintf(keyText + 2 * i, 3, "%02x", key[i]);
  for (int i = 0; i < 16; ++i) std::snprintf(ivText + 2 * i, 3, "%02X", iv[i]);

  static const std::vector<const char*> cores = runnableCores();
  const std::string before = kaltor::cipher::coreName();
  for (std::uint8_t mode :
       {kaltor::cipher::MODE_ECB, kaltor::cipher::MODE_CBC, kaltor::cipher::MODE_CFB1}) {
    Bytes input = blockData;
    if (mode == kaltor::cipher::MODE_CFB1 && input.size() > 64) input.resize(64);
    Bytes referenceEnc;
    Bytes referenceDec;
    for (const char* core : cores) {
      Bytes enc;
      Bytes dec;
      Bytes back;
      runCore(core, mode, keyText, keyLength, ivText, input, &enc, &dec, &back);
      check(back == input, "round trip");
      if (core == cores.front()) {
        referenceEnc = enc;
        referenceDec = dec;
        continue;
      }
      if (enc != referenceEnc || dec != referenceDec) {
        std::fprintf(stderr, "cores_agree: %s differs from %s\n", core, cores.front());
        std::abort();
      }
    }
  }
  kaltor::cipher::pinCore(before.c_str());
  return 0;
}
