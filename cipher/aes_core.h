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

// Fills round keys 0..roundsFor(keyBits) from the keyBits/8 key bytes `k`.
// Returns 0.
int scheduleKey(const std::uint8_t k[32], int keyBits, RoundKeys roundKeys);

// Converts round keys 1..rounds-1 of a `keyBits` schedule in place for the
// equivalent inverse cipher (FIPS-197 5.3.5); the first and last are left as
// they are. Returns 0.
int invertSchedule(int keyBits, RoundKeys roundKeys);

// Replaces each of `count` consecutive 4-byte words by its InvMixColumns image.
void invMixColumnWords(std::uint8_t words[][4], std::uint8_t count);

// Enciphers the 16 bytes at `in` into `out` in `rounds` rounds (10, 12 or 14,
// those of the schedule). `in` is read completely before `out` is first
// written, so in == out is allowed, but blocks that overlap only in part are
// not. Returns 0.
int encryptBlock(const std::uint8_t in[16], std::uint8_t out[16], const RoundKeys roundKeys,
                 int rounds);

// Deciphers with round keys that went through invertSchedule; same rounds and
// aliasing rule as encryptBlock. Returns 0.
int decryptBlock(const std::uint8_t in[16], std::uint8_t out[16], const RoundKeys roundKeys,
                 int rounds);

}  // namespace kaltor::cipher
