/*
 * Zeroes a caller's buffer through the C library's explicit_bzero call.
 */
#include "tool/wipe.h"

#include <string.h>

namespace kaltor {

void wipe(void* data, std::size_t size) { explicit_bzero(data, size); }

}  // namespace kaltor
