// SPDX-License-Identifier: MIT
// The two widths of the vaes entry, each a whole implementation record. Constant-time.
//
// aes_vaes.cpp is the entry "vaes", which runs the widest of these that the CPU
// can; the records are not in the library's list (pinCore does not know their
// names), so that tests and benchmarks can run each width by itself. Both take
// the AES-NI entry's key schedule, single blocks and CBC enciphering
// (aes_ni_blocks.h).
#pragma once

#include "cipher/aes_impl.h"

namespace kaltor::cipher {

extern const AesImpl aesVaes256;  // "vaes256": two blocks per 256-bit register, AVX2
extern const AesImpl aesVaes512;  // "vaes512": four blocks per 512-bit register, AVX-512F

#if defined(__x86_64__)
// XCR0, the register state the OS saves; call only where CPUID reports OSXSAVE.
unsigned long long savedRegisterState();

// True when the CPU has VAES and AVX2 and the OS saves the 256-bit registers.
bool vaesSupported();
#endif

}  // namespace kaltor::cipher
