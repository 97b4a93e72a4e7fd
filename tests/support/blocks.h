// SPDX-License-Identifier: MIT
// Sizes and texts rounded up to whole 16-byte AES blocks, as the enciphered
// layout stores them.
#pragma once

#include <cstddef>
#include <string>

namespace tooltest {

// `size` rounded up to whole 16-byte blocks.
inline std::size_t padded(std::size_t size) { return (size + 15) / 16 * 16; }

// `bytes` filled up with zero bytes to whole blocks.
inline std::string zeroPadded(std::string bytes) {
  bytes.resize(padded(bytes.size()), '\0');
  return bytes;
}

}  // namespace tooltest
