/*
 * Runs whole blocks through OpenSSL in one init, update and final sequence, with padding off so
 * that output and input lengths match. Its checks are fatal assertions, which leave only this
 * function; a caller has to test for fatal failure to stop as well.
 */
#include "tests/cores/openssl_oracle.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace coretest {

namespace {

const EVP_CIPHER* evpCipher(Mode mode, int keyBits) {
  switch (keyBits) {
    case 128:
      return mode == Mode::ECB ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
    case 192:
      return mode == Mode::ECB ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
    default:
      return mode == Mode::ECB ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
  }
}

}  // namespace

void opensslRun(Mode mode, bool encrypt, const std::uint8_t* key, int keyBits,
                const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_NE(ctx, nullptr);
  int written = 0;
  int closing = 0;
  const bool ok = EVP_CipherInit_ex(ctx, evpCipher(mode, keyBits), nullptr, key,
                                    mode == Mode::CBC ? iv : nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(16 * blocks)) == 1 &&
                  EVP_CipherFinal_ex(ctx, out + written, &closing) == 1;
  // Freed before the assertions below, because a failing ASSERT returns at once and would leak the
  // context.
  EVP_CIPHER_CTX_free(ctx);
  ASSERT_TRUE(ok) << "OpenSSL failed";
  ASSERT_EQ(static_cast<std::size_t>(written + closing), 16 * blocks);
}

}  // namespace coretest
