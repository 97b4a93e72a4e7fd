// Byte helpers shared by the core tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace coretest {

// Lower-case hexadecimal of `n` bytes, for comparisons that print both sides.
std::string hex(const std::uint8_t* p, std::size_t n);

std::vector<std::uint8_t> randomBytes(std::mt19937_64& rng, std::size_t n);

}  // namespace coretest
