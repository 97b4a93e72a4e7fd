// The AES cores a test runs on: every core this build and CPU can run, so a new
// core is covered by the same tests as soon as it reports itself available.
#pragma once

#include <string>
#include <vector>

#include "cipher/aes_cores.h"

namespace cipher_test {

inline std::vector<cipher::AesCore> availableCores() {
  std::vector<cipher::AesCore> cores;
  for (cipher::AesCore core : {cipher::CORE_TABLE, cipher::CORE_AESNI}) {
    if (cipher::coreAvailable(core)) cores.push_back(core);
  }
  return cores;
}

inline std::string coreName(cipher::AesCore core) {
  return core == cipher::CORE_TABLE ? "table" : "aesni";
}

// Pins a core for one test and restores the one that was active before.
class PinnedCore {
 public:
  explicit PinnedCore(cipher::AesCore core) : previous_(cipher::activeCore()) {
    pinned_ = cipher::pinCore(core) == 1;
  }
  ~PinnedCore() { cipher::pinCore(previous_); }
  PinnedCore(const PinnedCore&) = delete;
  PinnedCore& operator=(const PinnedCore&) = delete;
  bool pinned() const { return pinned_; }

 private:
  cipher::AesCore previous_;
  bool pinned_ = false;
};

}  // namespace cipher_test
