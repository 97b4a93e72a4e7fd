// SPDX-License-Identifier: MIT
// Takes a fuzzer's bytes apart field by field. Reading past the end gives zeros,
// so every input, however short, decodes to some call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kaltorfuzz {

struct FuzzInput {
  const std::uint8_t* data;
  std::size_t size;
};

inline std::uint8_t takeByte(FuzzInput* in) {
  if (in->size == 0) return 0;
  const std::uint8_t b = in->data[0];
  ++in->data;
  --in->size;
  return b;
}

// Little-endian, so that a short tail still sets the low bits.
inline std::int32_t takeInt32(FuzzInput* in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(takeByte(in)) << (8 * i);
  return static_cast<std::int32_t>(v);
}

// Copies up to `count` bytes into `out`, zero-filling what the input lacks;
// returns how many came from the input.
inline std::size_t takeBytes(FuzzInput* in, std::uint8_t* out, std::size_t count) {
  const std::size_t n = count < in->size ? count : in->size;
  if (n > 0) std::memcpy(out, in->data, n);
  if (count > n) std::memset(out + n, 0, count - n);
  in->data += n;
  in->size -= n;
  return n;
}

}  // namespace kaltorfuzz
