// SPDX-License-Identifier: MIT
// CFB-1 both ways over an implementation's forward transform. Constant-time when it is.
#include "cipher/cfb1.h"

#include <bit>
#include <cstring>

#include "cipher/wipe.h"

namespace kaltor::cipher {

namespace {

// Ciphertext bytes per batch of deciphering: eight AES inputs each, 256 in all,
// enough for the widest runs of every implementation.
constexpr std::size_t kBatchBytes = 32;
constexpr std::size_t kWindows = 8 * kBatchBytes;

// Whole 64-bit loads and stores, byte-swapped on a little-endian host: built a
// byte at a time, the windows took several times as long as the AES.
inline std::uint64_t bigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline void storeBigEndian64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace

// The register takes each output bit, so each AES input waits for the one
// before. Each input byte is read whole before its output byte is written.
void cfb1Encrypt(const AesImpl& impl, const std::uint8_t* schedule, int rounds,
                 const std::uint8_t ivIn[16], const std::uint8_t* in, std::uint8_t* out,
                 std::size_t blocks) {
  const auto encryptBlock = impl.encryptBlock;
  // The register as two big-endian halves, shifted a bit at a time.
  std::uint64_t high = bigEndian64(ivIn);
  std::uint64_t low = bigEndian64(ivIn + 8);
  std::uint8_t iv[16];
  std::uint8_t block[16];
  for (std::size_t n = 0; n < 16 * blocks; ++n) {
    const std::uint8_t plain = in[n];
    unsigned cipher = 0;
    for (int j = 0; j < 8; ++j) {
      storeBigEndian64(iv, high);
      storeBigEndian64(iv + 8, low);
      encryptBlock(schedule, rounds, iv, block);
      const unsigned bit = ((plain >> (7 - j)) ^ (block[0] >> 7)) & 1u;
      cipher = (cipher << 1) | bit;
      high = (high << 1) | (low >> 63);
      low = (low << 1) | bit;
    }
    out[n] = static_cast<std::uint8_t>(cipher);
  }
  wipe(iv, sizeof iv);
  wipe(block, sizeof block);
}

// The AES input of the bit at offset 8n + j of the ciphertext is the 128 bits
// of IV-then-ciphertext from that offset on: in `text` below, which holds the
// 16 bytes before a batch and then the batch, the bytes text[n..n+16] shifted
// left by j bits. Two 64-bit halves, each from two overlapping loads, make one.
void cfb1Decrypt(const AesImpl& impl, const std::uint8_t* schedule, int rounds,
                 const std::uint8_t iv[16], const std::uint8_t* in, std::uint8_t* out,
                 std::size_t blocks) {
  std::uint8_t text[16 + kBatchBytes];
  alignas(64) std::uint8_t windows[16 * kWindows];
  alignas(64) std::uint8_t stream[16 * kWindows];
  std::memcpy(text, iv, 16);
  for (std::size_t done = 0; done < 16 * blocks;) {
    const std::size_t bytes = 16 * blocks - done < kBatchBytes ? 16 * blocks - done : kBatchBytes;
    // Copied before any output is written, so that in == out works.
    std::memcpy(text + 16, in + done, bytes);
    for (std::size_t n = 0; n < bytes; ++n) {
      const std::uint64_t a = bigEndian64(text + n);
      const std::uint64_t b = bigEndian64(text + n + 1);
      const std::uint64_t c = bigEndian64(text + n + 8);
      const std::uint64_t d = bigEndian64(text + n + 9);
      for (unsigned j = 0; j < 8; ++j) {
        std::uint8_t* w = windows + 16 * (8 * n + j);
        storeBigEndian64(w, (a << j) | (b >> (8 - j)));
        storeBigEndian64(w + 8, (c << j) | (d >> (8 - j)));
      }
    }
    impl.encryptEcb(schedule, rounds, windows, stream, 8 * bytes);
    for (std::size_t n = 0; n < bytes; ++n) {
      unsigned bits = 0;
      for (std::size_t j = 0; j < 8; ++j) bits = (bits << 1) | (stream[16 * (8 * n + j)] >> 7);
      out[done + n] = static_cast<std::uint8_t>(text[16 + n] ^ bits);
    }
    std::memmove(text, text + bytes, 16);
    done += bytes;
  }
  wipe(text, sizeof text);
  wipe(windows, sizeof windows);
  wipe(stream, sizeof stream);
}

}  // namespace kaltor::cipher
