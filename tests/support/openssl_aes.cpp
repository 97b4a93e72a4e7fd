// SPDX-License-Identifier: MIT
#include "tests/support/openssl_aes.h"

#include <openssl/evp.h>

namespace testsupport {

namespace {

// Runs one AES pass through a fresh EVP context. Mode and key size choose the cipher; then init,
// padding off, update and final follow in that order, and the first step that fails skips the
// rest. The cipher choice takes any size other than 128 or 192 as 256, so it relies on opensslAes
// refusing other sizes beforehand.
const EVP_CIPHER* evpCipher(AesMode mode, int keyBits) {
  switch (mode) {
    case AesMode::ECB:
      return keyBits == 128   ? EVP_aes_128_ecb()
             : keyBits == 192 ? EVP_aes_192_ecb()
                              : EVP_aes_256_ecb();
    case AesMode::CBC:
      return keyBits == 128   ? EVP_aes_128_cbc()
             : keyBits == 192 ? EVP_aes_192_cbc()
                              : EVP_aes_256_cbc();
    case AesMode::CFB1:
      break;
  }
  return keyBits == 128   ? EVP_aes_128_cfb1()
         : keyBits == 192 ? EVP_aes_192_cfb1()
                          : EVP_aes_256_cfb1();
}

}  // namespace

bool opensslAes(AesMode mode, int keyBits, bool encipher, const std::uint8_t* key,
                const std::uint8_t* iv, const std::uint8_t* in, std::size_t size,
                std::uint8_t* out) {
  if (keyBits != 128 && keyBits != 192 && keyBits != 256) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0;
  int closing = 0;
  // EVP copies the IV into its context, so the caller's stays as it was.
  const bool ok = ctx != nullptr &&
                  EVP_CipherInit_ex(ctx, evpCipher(mode, keyBits), nullptr, key,
                                    mode == AesMode::ECB ? nullptr : iv, encipher ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(size)) == 1 &&
                  EVP_CipherFinal_ex(ctx, out + written, &closing) == 1;
  // Reached on success and failure alike; freeing a null context does nothing.
  EVP_CIPHER_CTX_free(ctx);
  // With padding off, final fails on a partial ECB or CBC block: 20 bytes of input give false.
  return ok && static_cast<std::size_t>(written + closing) == size;
}

}  // namespace testsupport
