// SPDX-License-Identifier: MIT
// roundsFor, kMaxRounds and the one dispatch on the round count. Constant-time (a public count).
#pragma once

#include <type_traits>

namespace kaltor::cipher {

// Rounds of the longest key; its schedule has kMaxRounds + 1 round keys.
inline constexpr int kMaxRounds = 14;

// Rounds of a key of `keyBits` bits (128, 192 or 256): 10, 12 or 14.
constexpr int roundsFor(int keyBits) { return keyBits / 32 + 6; }

// Calls `run` with the round count as a compile-time constant, as
// std::integral_constant<int, 10>, <12> or <14>, so that each count gets its
// own unrolled instance; returns what `run` returns. A count other than 10 or
// 12 is taken as 14, which the schedule area allows.
template <class Run>
[[gnu::always_inline]] inline decltype(auto) byRounds(int rounds, Run&& run) {
  switch (rounds) {
    case 10:
      return run(std::integral_constant<int, 10>{});
    case 12:
      return run(std::integral_constant<int, 12>{});
    default:
      return run(std::integral_constant<int, 14>{});
  }
}

}  // namespace kaltor::cipher
