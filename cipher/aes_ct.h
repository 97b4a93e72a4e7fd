// The constant-time AES implementations: bitsliced (aes_ct_impl.h), with no
// look-up, branch or memory index that depends on the key or the data, key
// schedule included. One source in three word widths:
// - aesCt64, "ct64": 64-bit words, four blocks per batch; runs everywhere.
// - aesCt128, "ct128": 16-byte vectors, eight blocks per batch; where the CPU
//   has a 128-bit vector unit (SSE2 on x86-64, NEON on aarch64).
// - aesCt256, "ct256": 32-byte vectors, sixteen blocks per batch; on x86-64
//   with AVX2.
// ECB and CBC deciphering fill whole batches; single blocks, CFB-1 and CBC
// enciphering run the 64-bit batch with one live block.
#pragma once

#include "cipher/aes_impl.h"

namespace cipher {

extern const AesImpl aesCt64;
extern const AesImpl aesCt128;
extern const AesImpl aesCt256;

}  // namespace cipher
