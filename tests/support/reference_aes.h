// SPDX-License-Identifier: MIT
// The AES that the tests of each implementation compare with: OpenSSL's where
// the build has the oracle, else the table-driven core through the cipher
// interface. The cross builds leave libcrypto out; there the other
// implementations are held to the table core, which the NIST files check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/openssl_aes.h"

namespace testsupport {

// Same contract as opensslAes.
bool referenceAes(AesMode mode, int keyBits, bool encipher, const std::uint8_t* key,
                  const std::uint8_t* iv, const std::uint8_t* in, std::size_t size,
                  std::uint8_t* out);

// "OpenSSL", or "table" when the table core is the reference: an implementation
// of that name has nothing to be compared with.
const char* referenceName();

}  // namespace testsupport
