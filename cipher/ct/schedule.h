// SPDX-License-Identifier: MIT
// The bitsliced entries' key schedule, as bit planes. Constant-time.
//
// Round keys laid out for the frames of the fixsliced rounds; SubWord runs the
// bitsliced S-box.
#pragma once

#include <cstdint>

namespace kaltor::cipher::ct {

// Fills `schedule` with the bitsliced round keys of the keyBits/8 key bytes
// `k` for `direction` (0 enciphering, 1 deciphering; each lays round keys out
// for its own order of frames), as ct/rounds.h reads them. Needs
// (keyBits / 32 + 7) * 64 bytes, at most 960.
void scheduleKey(const std::uint8_t* k, int keyBits, std::uint8_t direction,
                 std::uint8_t* schedule);

}  // namespace kaltor::cipher::ct
