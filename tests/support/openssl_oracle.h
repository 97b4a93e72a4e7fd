// SPDX-License-Identifier: MIT
// The enciphered layout made and read with OpenSSL's AES-256-ECB, apart from the
// tool's own code: the key bytes straight from the passphrase rule, the header
// block and the data blocks each AES of 16 bytes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/support/blocks.h"
#include "tests/support/openssl_aes.h"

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

// AES-256-ECB over `data` (whole blocks), no padding; throws when `data` is not
// whole blocks or OpenSSL fails.
inline std::string aes256Ecb(const std::string& key, const std::string& data, bool encipher) {
  if (data.size() % 16 != 0) throw std::invalid_argument("not whole blocks");
  std::string out(data.size(), '\0');
  const auto bytes = [](const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
  };
  if (!testsupport::opensslAes(testsupport::AesMode::ECB, 256, encipher, bytes(key), nullptr,
                               bytes(data), data.size(),
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("OpenSSL AES failed");
  }
  return out;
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
