// AES in ECB and CBC through OpenSSL's EVP interface, the reference the core
// tests compare against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace coretest {

enum class Mode { ECB, CBC };

// Runs `blocks` blocks of `in` into `out` (separate buffers) with a key of
// `keyBits` bits; `iv` is read in CBC only. Fails the calling test on an
// OpenSSL error.
void opensslRun(Mode mode, bool encrypt, const std::uint8_t* key, int keyBits,
                const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks);

}  // namespace coretest
