// SPDX-License-Identifier: MIT
// vaes entry: AES on VAES at the widest width the CPU runs, x86-64. Constant-time.
//
// Chooses, once, between the 512-bit width (aes_vaes512.cpp: four blocks per
// register, on CPUs with AVX-512) and the 256-bit one (aes_vaes256.cpp: two per
// register, AVX2), and does nothing else. Both share the AES-NI entry's key
// schedule, so a record made here is read by whichever runs.
#include <atomic>

#include "cipher/aes_impl.h"
#include "cipher/aes_ni_blocks.h"
#include "cipher/aes_vaes_widths.h"

#if defined(__x86_64__)

namespace kaltor::cipher {

namespace {

// Chosen at the first block call; two threads that both choose pick the same.
std::atomic<const AesImpl*> chosenWidth{nullptr};

const AesImpl& width() {
  const AesImpl* w = chosenWidth.load(std::memory_order_relaxed);
  if (w == nullptr) {
    w = aesVaes512.runnable() ? &aesVaes512 : &aesVaes256;
    chosenWidth.store(w, std::memory_order_relaxed);
  }
  return *w;
}

void vaesEncryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks) {
  width().encryptEcb(schedule, rounds, in, out, blocks);
}

void vaesDecryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks) {
  width().decryptEcb(schedule, rounds, in, out, blocks);
}

void vaesDecryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16],
                    const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  width().decryptCbc(schedule, rounds, iv, in, out, blocks);
}

}  // namespace

const AesImpl aesVaes = {"vaes",         AesKind::hardware, true,           16,
                         vaesSupported,  niScheduleKey,     niEncryptBlock, niDecryptBlock,
                         vaesEncryptEcb, vaesDecryptEcb,    niEncryptCbc,   vaesDecryptCbc};

}  // namespace kaltor::cipher

#else  // not x86-64

const kaltor::cipher::AesImpl kaltor::cipher::aesVaes =
    kaltor::cipher::absentImpl("vaes", kaltor::cipher::AesKind::hardware, 16);

#endif
