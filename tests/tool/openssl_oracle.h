// The enciphered layout made and read with OpenSSL's AES-256-ECB, apart from the
// tool's own code: the key bytes straight from the passphrase rule, the header
// block and the data blocks each AES of 16 bytes.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tooltest {

// Key byte i is 16 * low4(p[2i mod L]) + low4(p[(2i + 1) mod L]).
inline std::string keyBytesOf(const std::string& passphrase) {
  const std::size_t l = passphrase.size();
  std::string key(32, '\0');
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned hi = static_cast<unsigned char>(passphrase[(2 * i) % l]) & 0x0Fu;
    const unsigned lo = static_cast<unsigned char>(passphrase[(2 * i + 1) % l]) & 0x0Fu;
    key[i] = static_cast<char>(hi * 16 + lo);
  }
  return key;
}

// AES-256-ECB over `data` (whole blocks), no padding.
inline std::string aes256Ecb(const std::string& key, const std::string& data, bool encipher) {
  if (data.size() % 16 != 0) throw std::invalid_argument("not whole blocks");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(data.size() + 16, '\0');
  int len = 0;
  int tail = 0;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const bool ok =
      EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, k, nullptr, encipher ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, o, &len, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, o + len, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("OpenSSL AES failed");
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

// `bytes` filled up with zero bytes to whole blocks.
inline std::string zeroPadded(std::string bytes) {
  bytes.resize((bytes.size() + 15) / 16 * 16, '\0');
  return bytes;
}

// A file of the enciphered layout: `headerText` (cut or zero-filled to 16
// bytes) and the zero-padded `plain` (optionally cut to `dataLen` bytes).
inline std::string encipheredFile(const std::string& passphrase, std::string headerText,
                                  const std::string& plain, std::size_t dataLen = SIZE_MAX) {
  headerText.resize(16, '\0');
  const std::string key = keyBytesOf(passphrase);
  std::string data = aes256Ecb(key, zeroPadded(plain), true);
  if (dataLen < data.size()) data.resize(dataLen);
  return aes256Ecb(key, headerText, true) + data;
}

}  // namespace tooltest
