// SPDX-License-Identifier: MIT
// The one wipe of secrets, explicit_bzero. Constant-time.
#include "cipher/wipe.h"

#include <string.h>

namespace kaltor::cipher {

void wipe(void* data, std::size_t size) { explicit_bzero(data, size); }

}  // namespace kaltor::cipher
