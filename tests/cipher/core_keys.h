// SPDX-License-Identifier: MIT
// Key records made on one named AES implementation, and the block work the core
// tests compare with OpenSSL, run through the cipher interface on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cipher/cipher_interface.h"

namespace coretest {

struct CoreKeys {
  kaltor::cipher::KeyRecord encrypt;
  kaltor::cipher::KeyRecord decrypt;
};

// Makes both records from `keyBits`/8 bytes of `keyBytes` with `core` pinned
// for the set-up (the records keep it; the implementation active before is
// restored). False when `core` cannot be pinned or makeKey fails.
bool makeCoreKeys(const std::string& core, const std::uint8_t* keyBytes, int keyBits,
                  CoreKeys& keys);

enum class Op { EncryptBlock, DecryptBlock, EncryptEcb, DecryptEcb, EncryptCbc, DecryptCbc };

const char* opName(Op op);

// Runs `op` over `blocks` blocks from `in` to `out`: ECB and CBC as one
// encryptBlocks or decryptBlocks call (CBC chaining from `iv`), the single-block
// operations as one call of the keys' implementation per block. False when a
// call reports a failure.
bool runOp(Op op, const CoreKeys& keys, const std::uint8_t iv[16], const std::uint8_t* in,
           std::uint8_t* out, std::size_t blocks);

}  // namespace coretest
