// SPDX-License-Identifier: MIT
// A shared library of someone else's that enciphers through the cipher library:
// the example of FIPS-197 appendix C.3 (AES-256).
#pragma once

#include <cstdint>

// Enciphers the appendix's plaintext under its key into `block`; false when the
// key or cipher set-up or the block call fails.
bool encipherFipsExample(std::uint8_t block[16]);
