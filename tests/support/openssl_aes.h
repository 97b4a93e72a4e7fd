// SPDX-License-Identifier: MIT
// AES through OpenSSL's EVP interface, the independent reference the tests
// compare the cipher library and the tool's files against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testsupport {

enum class AesMode { ECB, CBC, CFB1 };

// Runs `size` bytes of `in` into `out` (the same buffer or separate ones) with
// the `keyBits`-bit key at `key` (128, 192 or 256). `iv` (16 bytes) is read in
// CBC and CFB1 only and is left unchanged. ECB and CBC take whole 16-byte blocks
// without padding; CFB1 runs 8 one-bit segments per byte, most significant bit
// first. Returns false when OpenSSL fails or does not give exactly `size` bytes.
bool opensslAes(AesMode mode, int keyBits, bool encipher, const std::uint8_t* key,
                const std::uint8_t* iv, const std::uint8_t* in, std::size_t size,
                std::uint8_t* out);

}  // namespace testsupport
