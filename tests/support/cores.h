// SPDX-License-Identifier: MIT
// The AES implementations a test runs on: every one this build and CPU can run,
// by name, so that a new entry of the library's list is covered by the same
// tests as soon as it reports itself runnable.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/aes_impl.h"
#include "cipher/cipher_interface.h"

namespace testsupport {

inline std::vector<std::string> runnableCores() {
  std::size_t count = 0;
  const kaltor::cipher::AesImpl* const* impls = kaltor::cipher::allImpls(&count);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    if (impls[i]->runnable()) names.emplace_back(impls[i]->name);
  }
  return names;
}

// The name as a parameterised test's name.
inline std::string coreTestName(const testing::TestParamInfo<std::string>& info) {
  return info.param;
}

// Pins an implementation for one test and restores the one that was active before.
class PinnedCore {
 public:
  explicit PinnedCore(const std::string& name) : previous_(kaltor::cipher::coreName()) {
    pinned_ = kaltor::cipher::pinCore(name.c_str()) == kaltor::cipher::RESULT_OK;
  }
  ~PinnedCore() { kaltor::cipher::pinCore(previous_.c_str()); }
  PinnedCore(const PinnedCore&) = delete;
  PinnedCore& operator=(const PinnedCore&) = delete;
  bool pinned() const { return pinned_; }

 private:
  std::string previous_;
  bool pinned_ = false;
};

}  // namespace testsupport
