// SPDX-License-Identifier: MIT
// The size and alignment of a key record's round-key area. No code.
//
// Room for the round keys of any AES implementation of the library, in its own
// layout.
// Apart from aes_impl.h so that the key record can hold the area without the
// implementation records being visible to the library's users.
#pragma once

#include <cstddef>

namespace kaltor::cipher {

// Room for the round keys of any implementation, and its alignment.
inline constexpr std::size_t kScheduleBytes = 1024;
inline constexpr std::size_t kScheduleAlign = 64;

}  // namespace kaltor::cipher
