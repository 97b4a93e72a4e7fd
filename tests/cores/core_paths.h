// The ways the cipher library can run its multi-block AES work, as a table the
// core tests iterate over: each core through the dispatch layer (pinned), and the
// AES-NI core's 128-bit and 256-bit runs called directly, so that both are tested
// whichever of them the dispatch layer picks on this CPU.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cipher/aes_core.h"

namespace coretest {

struct CorePath {
  std::string name;
  bool available;
  void (*encryptBlock)(const cipher::RoundKeys, const std::uint8_t*, std::uint8_t*);
  void (*encryptEcb)(const cipher::RoundKeys, const std::uint8_t*, std::uint8_t*, std::size_t);
  void (*decryptEcb)(const cipher::RoundKeys, const std::uint8_t*, std::uint8_t*, std::size_t);
  void (*encryptCbc)(const cipher::RoundKeys, const std::uint8_t*, const std::uint8_t*,
                     std::uint8_t*, std::size_t);
  void (*decryptCbc)(const cipher::RoundKeys, const std::uint8_t*, const std::uint8_t*,
                     std::uint8_t*, std::size_t);
};

// Prints the name alone in test output.
void PrintTo(const CorePath& path, std::ostream* os);

// Every path this build has, available here or not.
std::vector<CorePath> corePaths();

// The path's name, as the name of a parameterised test.
std::string pathName(const testing::TestParamInfo<CorePath>& info);

// Tests over the paths; a path this CPU cannot run is skipped, saying so.
class AvailablePathTest : public testing::TestWithParam<CorePath> {
 protected:
  void SetUp() override {
    if (!GetParam().available) GTEST_SKIP() << GetParam().name << " cannot run on this CPU";
  }
};

// Round keys for enciphering and, converted, for deciphering, made by the table
// core's key schedule; sets roundCount for `keyBits`.
struct TestKey {
  cipher::RoundKeys encrypt;
  cipher::RoundKeys decrypt;
};
void makeTestKey(const std::uint8_t* keyBytes, int keyBits, TestKey& key);

}  // namespace coretest
