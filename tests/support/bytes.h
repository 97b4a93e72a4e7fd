// SPDX-License-Identifier: MIT
// Byte-buffer helpers for test data and failure traces: hexadecimal and bit
// strings, and reproducible pseudo-random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Lower-case hex of `bytes`.
std::string toHex(std::span<const std::uint8_t> bytes);

// Lower-case hex of the `n` bytes at `p`.
inline std::string toHex(const std::uint8_t* p, std::size_t n) { return toHex({p, n}); }

// Bytes of an even-length hex text; throws std::runtime_error on anything else.
std::vector<std::uint8_t> fromHex(std::string_view text);

// The first `bits` bits of `bytes`, most significant bit of byte 0 first, as '0'/'1'.
std::string toBits(std::span<const std::uint8_t> bytes, std::size_t bits);

// Packs a '0'/'1' string into bytes, first character into the top bit of byte 0;
// unused low bits of the last byte are zero. Throws on any other character.
std::vector<std::uint8_t> fromBits(std::string_view text);

// `n` bytes drawn from `rng`, which moves on by `n` draws.
std::vector<std::uint8_t> randomBytes(std::mt19937_64& rng, std::size_t n);

// `size` bytes from a generator seeded with `seed`, the same on every run.
std::string randomString(std::size_t size, std::uint32_t seed);

}  // namespace testsupport
