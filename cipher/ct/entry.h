// SPDX-License-Identifier: MIT
// The maker of the bitsliced entries ct64, ct128, ct256. Constant-time.
//
// One record per word type; all share the key schedule (ct/schedule.h) and the
// one-block path (ct/one_block.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/aes_impl.h"
#include "cipher/ct/modes.h"
#include "cipher/ct/one_block.h"
#include "cipher/ct/planes.h"
#include "cipher/ct/schedule.h"

// Defines the entry `instance`, called `name`, that runs ECB both ways and CBC
// deciphering in whole batches of the word type W and is runnable where
// `runnable()` says; put it inside namespace kaltor::cipher. TARGET is empty, or the
// target attribute W needs beyond the baseline instruction set: only these
// three functions carry it, as the ct/ layers inline into them, so the rest of
// the program still starts on any CPU of the architecture. A macro because an
// attribute cannot depend on a template argument.
// NOLINTBEGIN(bugprone-macro-parentheses): TARGET is an attribute and W a type.
#define KALTOR_CT_ENTRY(instance, name, W, runnable, TARGET)                                       \
  namespace {                                                                                      \
  TARGET void batchEncryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,    \
                              std::uint8_t* out, std::size_t blocks) {                             \
    ::kaltor::cipher::ct::runEcb<false, W>(schedule, rounds, in, out, blocks);                     \
  }                                                                                                \
  TARGET void batchDecryptEcb(const std::uint8_t* schedule, int rounds, const std::uint8_t* in,    \
                              std::uint8_t* out, std::size_t blocks) {                             \
    ::kaltor::cipher::ct::runEcb<true, W>(schedule, rounds, in, out, blocks);                      \
  }                                                                                                \
  TARGET void batchDecryptCbc(const std::uint8_t* schedule, int rounds, const std::uint8_t iv[16], \
                              const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {     \
    ::kaltor::cipher::ct::decryptCbc<W>(schedule, rounds, iv, in, out, blocks);                    \
  }                                                                                                \
  }                                                                                                \
  const AesImpl instance = {name,                                                                  \
                            AesKind::bitsliced,                                                    \
                            true,                                                                  \
                            ::kaltor::cipher::ct::kBatch<W>,                                       \
                            runnable,                                                              \
                            ::kaltor::cipher::ct::scheduleKey,                                     \
                            ::kaltor::cipher::ct::encryptOne,                                      \
                            ::kaltor::cipher::ct::decryptOne,                                      \
                            batchEncryptEcb,                                                       \
                            batchDecryptEcb,                                                       \
                            ::kaltor::cipher::ct::encryptCbcOne,                                   \
                            batchDecryptCbc}
// NOLINTEND(bugprone-macro-parentheses)
