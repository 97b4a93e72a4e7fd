// SPDX-License-Identifier: MIT
// The list of AES implementations and the choice of one. Handles no secret.
//
// Which implementation makeKey uses: the first runnable one of the list below,
// or the one KALTOR_CORE names, chosen at first use; afterwards only pinCore
// changes it. Every instance builds on every architecture and says itself
// whether it can run, so the list is the same everywhere.
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>

#include "cipher/aes_impl.h"
#include "cipher/cipher_interface.h"

namespace kaltor::cipher {

namespace {

// In order of preference.
const AesImpl* const kImpls[] = {
    &aesVaes,
    &aesNi,
    &aesArmv8,
    // Without AES instructions, the fastest constant-time entry.
    &aesCt256,
    &aesCt128,
    &aesCt64,
    &aesTable,
};

// pthread_once rather than std::call_once, which would load the C++ runtime.
pthread_once_t chosen = PTHREAD_ONCE_INIT;
// Atomic so that a pinCore in one thread and a makeKey in another do not race;
// a key record keeps the implementation that filled it, so a change only
// affects keys made afterwards.
std::atomic<const AesImpl*> active{nullptr};

const AesImpl* runnableNamed(const char* name) {
  for (const AesImpl* impl : kImpls) {
    if (std::strcmp(impl->name, name) == 0) return impl->runnable() ? impl : nullptr;
  }
  return nullptr;
}

// A library neither prints nor fails at start-up: an unknown or unrunnable
// KALTOR_CORE leaves the default in place. secure_getenv ignores the variable
// in a set-user-ID or set-group-ID program.
void choose() {
  const AesImpl* pick = nullptr;
  const char* wanted = secure_getenv("KALTOR_CORE");
  if (wanted != nullptr && wanted[0] != '\0') pick = runnableNamed(wanted);
  for (const AesImpl* impl : kImpls) {
    if (pick != nullptr) break;
    if (impl->runnable()) pick = impl;
  }
  active.store(pick, std::memory_order_release);
}

}  // namespace

const AesImpl* activeImpl() {
  (void)pthread_once(&chosen, choose);
  return active.load(std::memory_order_acquire);
}

const AesImpl* const* allImpls(std::size_t* count) {
  *count = sizeof kImpls / sizeof kImpls[0];
  return kImpls;
}

int pinCore(const char* name) {
  // Chosen first, so that a later first use cannot undo the pin.
  (void)pthread_once(&chosen, choose);
  const AesImpl* impl = name != nullptr ? runnableNamed(name) : nullptr;
  if (impl == nullptr) return ERR_CORE;
  active.store(impl, std::memory_order_release);
  return RESULT_OK;
}

const char* coreName() { return activeImpl()->name; }

}  // namespace kaltor::cipher
