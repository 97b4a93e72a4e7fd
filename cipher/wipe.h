// SPDX-License-Identifier: MIT
// The one wipe of secrets, for the library and the tool. Constant-time.
//
// Key bytes, round keys, key text, cipher state, data buffers: so that they do
// not outlive their use in memory the process may later expose.
#pragma once

#include <cstddef>

namespace kaltor::cipher {

// Sets the `size` bytes at `data` to zero. Unlike memset, the stores cannot be
// removed by the compiler as dead, even when `data` is never read again.
void wipe(void* data, std::size_t size);

}  // namespace kaltor::cipher
