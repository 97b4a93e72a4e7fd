// SPDX-License-Identifier: MIT
// The 256-bit key made from a passphrase: a fixed character mapping, no hashing.
// Byte i of the key is 16 * low4(p[2i mod L]) + low4(p[(2i + 1) mod L]) for a
// passphrase p of L characters, so passphrases that agree in the low four bits
// of every character share a key (case does not matter, '1' and 'A' are alike).
#pragma once

#include <cstddef>

namespace kaltor {

// Number of hexadecimal digits in a key text: 256 bits, four bits a digit.
inline constexpr int kKeyTextLength = 64;

// The upper-case hexadecimal digit ('0'-'9', 'A'-'F') of the low four bits of
// the byte `c`, whatever its top bit.
char hexDigit(char c);

// Writes the 64 digits of the key text (no terminator) for the zero-terminated
// `passphrase`: digit i is hexDigit of character i mod L, so a short passphrase
// repeats and characters after the 64th are not read. The passphrase should not
// be empty; an empty one reads nothing past its terminator and gives 64 '0's.
void makeKeyText(const char* passphrase, char keyText[kKeyTextLength]);

// The same for the `length` bytes at `passphrase`, which may hold zero bytes
// (each gives the digit '0'), as a passphrase read from a file or a terminal
// can. `length` must not be 0; bytes after the 64th are not read.
void makeKeyText(const char* passphrase, std::size_t length, char keyText[kKeyTextLength]);

}  // namespace kaltor
