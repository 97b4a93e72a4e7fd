// SPDX-License-Identifier: MIT
// Bitsliced AES one block at a time, in 64-bit words. Constant-time.
//
// The 64-bit batch with one live block, for single blocks (also CFB-1) and CBC
// enciphering, whose blocks depend on each other; shared by every bitsliced
// entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kaltor::cipher::ct {

// Arguments and contracts as the AesImpl pointers of the same names (aes_impl.h),
// on a schedule made by ct::scheduleKey.
void encryptOne(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                std::uint8_t out[16]);
void decryptOne(const std::uint8_t* schedule, int rounds, const std::uint8_t in[16],
                std::uint8_t out[16]);
void encryptCbcOne(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                   const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);

}  // namespace kaltor::cipher::ct
