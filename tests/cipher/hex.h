// Hexadecimal and bit-string conversions for test data and failure traces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cipher_test {

// Lower-case hex of `bytes`.
std::string toHex(std::span<const std::uint8_t> bytes);

// Bytes of an even-length hex text; throws std::runtime_error on anything else.
std::vector<std::uint8_t> fromHex(std::string_view text);

// The first `bits` bits of `bytes`, most significant bit of byte 0 first, as '0'/'1'.
std::string toBits(std::span<const std::uint8_t> bytes, std::size_t bits);

// Packs a '0'/'1' string into bytes, first character into the top bit of byte 0;
// unused low bits of the last byte are zero. Throws on any other character.
std::vector<std::uint8_t> fromBits(std::string_view text);

}  // namespace cipher_test
