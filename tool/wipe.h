// Clearing secrets (key text, key and cipher records, data buffers) so that they
// do not outlive their use in memory the process may later expose.
#pragma once

#include <cstddef>

namespace kaltor {

// Sets the `size` bytes at `data` to zero. Unlike memset, the stores cannot be
// removed by the compiler as dead, even when `data` is never read again.
void wipe(void* data, std::size_t size);

}  // namespace kaltor
