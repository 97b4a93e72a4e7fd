// SPDX-License-Identifier: MIT
// The header block of an enciphered file, in the clear: the text that
// "%d %d %d %d" gives for the plaintext's size and three filler values, cut to
// 16 bytes, with zero bytes after a terminator that falls inside them. Only the
// size is ever read back; the filler values just make equal sizes give
// different header blocks.
#pragma once

#include <cstdint>

namespace kaltor {

inline constexpr int kBlockBytes = 16;

// Writes the 16 bytes of the header text for `size` and the filler values in the
// order they are printed (the third value drawn comes first).
void formatHeader(std::uint8_t header[kBlockBytes], std::int32_t size, std::int32_t third,
                  std::int32_t second, std::int32_t first);

// Seeds the filler generator with `seconds` cut to 32 bits, draws three filler
// values and writes the header for `size` with them (see formatHeader).
void makeHeader(std::uint8_t header[kBlockBytes], std::int32_t size, long long seconds);

// True when `header` could have been made by formatHeader: every byte before the
// first zero byte is white space (09-0D) or printable (20-7E), and every byte
// after it is zero. A deciphered header that fails this came from a wrong key or
// from a file that was never enciphered; noise passes with a chance of about 1
// in 3 million.
bool headerIsText(const std::uint8_t header[kBlockBytes]);

// The size recorded in a deciphered header: white space (09-0D, 20) skipped
// before an optional '+' or '-' only, then the digits '0'-'9' up to the first
// other byte. Values beyond the signed 32-bit range give its nearest limit; no
// digits give 0. Never reads past the 16 bytes.
std::int32_t parseHeaderSize(const std::uint8_t header[kBlockBytes]);

}  // namespace kaltor
