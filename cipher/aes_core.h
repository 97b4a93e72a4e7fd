// SPDX-License-Identifier: MIT
// The table-driven AES core: key schedule and one-block transforms. NOT constant-time.
//
// FIPS-197: key expansion, round-key conversion for the equivalent inverse
// cipher, and one-block transforms. It knows nothing of modes, records or
// result codes; callers validate everything first. The round tables are indexed
// by secret state, so on a shared machine cache timing can leak key bits.
#pragma once

#include <cstdint>

#include "cipher/rounds.h"

namespace kaltor::cipher {

// Room for the round keys of the longest key (kMaxRounds + 1). Round key r is
// roundKeys[r]; roundKeys[r][c] is column c as its four bytes in row order, so
// the layout is the same on every host byte order.
using RoundKeys = std::uint8_t[kMaxRounds + 1][4][4];

// Number of rounds (10, 12 or 14) for the key length last set up by makeKey.
// Process-wide: round keys are only usable while this still holds the value
// they were made for. Zero until the first key set-up.
extern int roundCount;

// Fills round keys 0..roundCount from the key bytes `k` (roundCount - 6 words of
// 4 bytes are read). `keyBits` is not consulted. Returns 0.
int scheduleKey(const std::uint8_t k[32], int keyBits, RoundKeys roundKeys);

// Converts round keys 1..roundCount-1 in place for the equivalent inverse
// cipher (FIPS-197 5.3.5); round keys 0 and roundCount are left as they are.
// `keyBits` is not consulted. Returns 0.
int invertSchedule(int keyBits, RoundKeys roundKeys);

// Replaces each of `count` consecutive 4-byte words by its InvMixColumns image.
void invMixColumnWords(std::uint8_t words[][4], std::uint8_t count);

// Enciphers the 16 bytes at `in` into `out`. `out` is used as scratch; `in` is
// read completely before `out` is first written, so in == out is allowed, but
// blocks that overlap only in part are not. Returns 0.
int encryptBlock(const std::uint8_t in[16], std::uint8_t out[16], const RoundKeys roundKeys);

// Deciphers with round keys that went through invertSchedule; same aliasing
// rule as encryptBlock. Returns 0.
int decryptBlock(const std::uint8_t in[16], std::uint8_t out[16], const RoundKeys roundKeys);

}  // namespace kaltor::cipher
