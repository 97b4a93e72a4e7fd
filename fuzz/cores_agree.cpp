// The same key (128, 192 or 256 bits), IV and blocks through the table-driven
// core and the AES-NI core, pinned in turn, in ECB, CBC and CFB-1, enciphering
// and deciphering: both cores must give the same bytes, and deciphering must
// give the blocks back. Where the CPU lacks AES-NI only the round trips on the
// table-driven core are checked. The dispatch layer runs only one of the AES-NI
// core's run widths on a given CPU, so ECB and CBC also call the 128-bit runs and,
// where VAES is present, the 256-bit runs directly.
//
// Input: key length selector, 32 key bytes, 16 IV bytes, a block count (0-40;
// CFB-1 takes at most the first 4 blocks, at 128 transforms a block), then the
// blocks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cipher/aes_cores.h"
#include "cipher/aes_ni.h"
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

// Enciphers and deciphers `data` on `core` in `mode`; the results land in
// `enc` and `dec` (deciphering `data` itself, not `enc`, so that both
// directions see arbitrary input) and `back` (deciphering `enc`).
void runCore(cipher::AesCore core, std::uint8_t mode, const char* keyText, std::int32_t keyLength,
             const char* ivText, const Bytes& data, Bytes* enc, Bytes* dec, Bytes* back) {
  check(cipher::pinCore(core) == 1, "pinCore");
  cipher::KeyRecord forward;
  cipher::KeyRecord inverse;
  cipher::CipherRecord c;
  check(cipher::makeKey(&forward, cipher::DIRECTION_ENCRYPT, keyLength, keyText) == 1, "makeKey");
  const std::uint8_t inverseDirection =
      mode == cipher::MODE_CFB1 ? cipher::DIRECTION_ENCRYPT : cipher::DIRECTION_DECRYPT;
  check(cipher::makeKey(&inverse, inverseDirection, keyLength, keyText) == 1, "makeKey inverse");
  check(cipher::cipherInit(&c, mode, ivText) == 1, "cipherInit");
  const auto bits = static_cast<std::int32_t>(data.size() * 8);
  enc->assign(data.size(), 0);
  dec->assign(data.size(), 0);
  back->assign(data.size(), 0);
  check(cipher::encryptBlocks(&c, &forward, data.data(), bits, enc->data()) == bits, "encrypt");
  check(cipher::decryptBlocks(&c, &inverse, data.data(), bits, dec->data()) == bits, "decrypt");
  check(cipher::decryptBlocks(&c, &inverse, enc->data(), bits, back->data()) == bits,
        "decrypt back");
}

#if KALTOR_AESNI
// The AES-NI runs called directly, both widths, against the table core's `enc`
// and `dec` (deciphering `data`) in ECB or CBC.
void checkNiRuns(std::uint8_t mode, const char* keyText, std::int32_t keyLength,
                 const std::uint8_t iv[16], const Bytes& data, const Bytes& enc, const Bytes& dec) {
  cipher::KeyRecord forward;
  cipher::KeyRecord inverse;
  check(cipher::makeKey(&forward, cipher::DIRECTION_ENCRYPT, keyLength, keyText) == 1, "makeKey");
  check(cipher::makeKey(&inverse, cipher::DIRECTION_DECRYPT, keyLength, keyText) == 1, "makeKey");
  const std::size_t blocks = data.size() / 16;
  Bytes out(data.size());
  const bool ecb = mode == cipher::MODE_ECB;
  if (ecb) {
    cipher::niEncryptEcb(forward.roundKeys, data.data(), out.data(), blocks);
  } else {
    cipher::niEncryptCbc(forward.roundKeys, iv, data.data(), out.data(), blocks);
  }
  check(out == enc, "128-bit AES-NI run differs enciphering");
  if (ecb) {
    cipher::niDecryptEcb(inverse.roundKeys, data.data(), out.data(), blocks);
  } else {
    cipher::niDecryptCbc(inverse.roundKeys, iv, data.data(), out.data(), blocks);
  }
  check(out == dec, "128-bit AES-NI run differs deciphering");
  if (!cipher::niWideSupported()) return;
  if (ecb) {
    cipher::niWideEncryptEcb(forward.roundKeys, data.data(), out.data(), blocks);
    check(out == enc, "256-bit AES-NI run differs enciphering");
    cipher::niWideDecryptEcb(inverse.roundKeys, data.data(), out.data(), blocks);
  } else {
    cipher::niWideDecryptCbc(inverse.roundKeys, iv, data.data(), out.data(), blocks);
  }
  check(out == dec, "256-bit AES-NI run differs deciphering");
}
#endif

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

  const bool haveNi = cipher::coreAvailable(cipher::CORE_AESNI);
  const cipher::AesCore before = cipher::activeCore();
  for (std::uint8_t mode : {cipher::MODE_ECB, cipher::MODE_CBC, cipher::MODE_CFB1}) {
    Bytes input = blockData;
    if (mode == cipher::MODE_CFB1 && input.size() > 64) input.resize(64);
    Bytes enc[2];
    Bytes dec[2];
    Bytes back[2];
    runCore(cipher::CORE_TABLE, mode, keyText, keyLength, ivText, input, &enc[0], &dec[0],
            &back[0]);
    check(back[0] == input, "table core round trip");
    if (!haveNi) continue;
    runCore(cipher::CORE_AESNI, mode, keyText, keyLength, ivText, input, &enc[1], &dec[1],
            &back[1]);
    check(enc[0] == enc[1], "cores differ enciphering");
    check(dec[0] == dec[1], "cores differ deciphering");
    check(back[1] == input, "AES-NI core round trip");
#if KALTOR_AESNI
    if (mode != cipher::MODE_CFB1) checkNiRuns(mode, keyText, keyLength, iv, input, enc[0], dec[0]);
#endif
  }
  cipher::pinCore(before);
  return 0;
}
