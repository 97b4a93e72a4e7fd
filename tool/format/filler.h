// SPDX-License-Identifier: MIT
// The filler generator behind the header's padding values. Files in the field
// were made with exactly this linear congruential generator (multiplier 214013,
// increment 2531011, modulo 2^32, 15 output bits), so it is carried here rather
// than taken from the platform, whose sequence differs. Its 32-bit state is the
// tool's only process-wide state; it is not safe to use from several threads.
#pragma once

#include <cstdint>

namespace kaltor {

// Sets the generator's state to `seed`. A run seeds it once, with the clock in
// whole seconds since 1970 cut to 32 bits, just before its first draw.
void seedFiller(std::uint32_t seed);

// Advances the state (state = state * 214013 + 2531011 mod 2^32) and returns
// bits 16..30 of the new state: a value in 0..32767.
int drawFiller();

// A filler value from four successive draws d1..d4: the top 8 of the 15 bits of
// each, d1 in the most significant byte, read as a signed 32-bit integer.
std::int32_t fillerValue();

}  // namespace kaltor
