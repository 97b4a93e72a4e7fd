// SPDX-License-Identifier: MIT
// A byte buffer fenced by guard bytes on both sides, to catch code that reads
// or writes past either end of the part it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr std::size_t kGuardSize = 32;
inline constexpr std::uint8_t kGuardByte = 0xa5;

// `contents` with kGuardSize bytes of kGuardByte before and after it.
struct GuardedBuffer {
  explicit GuardedBuffer(std::span<const std::uint8_t> contents)
      : bytes(contents.size() + 2 * kGuardSize, kGuardByte) {
    for (std::size_t i = 0; i < contents.size(); ++i) bytes[kGuardSize + i] = contents[i];
  }

  std::uint8_t* data() { return bytes.data() + kGuardSize; }
  std::size_t size() const { return bytes.size() - 2 * kGuardSize; }
  std::span<const std::uint8_t> contents() const {
    return std::span(bytes).subspan(kGuardSize, size());
  }

  // Empty while every guard byte is intact; else where the first changed one is,
  // e.g. "written past the output, offset 3".
  std::string damage() const {
    for (std::size_t i = 0; i < kGuardSize; ++i) {
      if (bytes[i] != kGuardByte) return "written before the output, offset " + std::to_string(i);
      if (bytes[kGuardSize + size() + i] != kGuardByte) {
        return "written past the output, offset " + std::to_string(i);
      }
    }
    return "";
  }
  bool guardsIntact() const { return damage().empty(); }

  std::vector<std::uint8_t> bytes;
};

}  // namespace testsupport
