// SPDX-License-Identifier: MIT
// vaes entry: AES on VAES at the widest width the CPU runs, x86-64. Constant-time.
//
// Chooses, once, between the 512-bit width (aes_vaes512.cpp: four blocks per
// register, on CPUs with AVX-512) and the 256-bit one (aes_vaes256.cpp: two per
// register, AVX2), and does nothing else. Both share the AES-NI entry's key
// schedule, so a record made here is read by whichever runs.
#include <pthread.h>

#include "cipher/aes_impl.h"
#include "cipher/aes_ni_blocks.h"
#include "cipher/aes_vaes_widths.h"

#if defined(__x86_64__)

namespace kaltor::cipher {

namespace {

// Chosen once, at the first block call, under pthread_once as the entry itself
// is (aes_choose.cpp), which every race checker understands.
pthread_once_t widthChosen = PTHREAD_ONCE_INIT;
const AesImpl* widest = nullptr;

void chooseWidth() { widest = aesVaes512.runnable() ? &aesVaes512 : &aesVaes256; }

const AesImpl& width() {
  (void)pthread_once(&widthChosen, chooseWidth);
  return *widest;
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
