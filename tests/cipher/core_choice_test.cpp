// SPDX-License-Identifier: MIT
// Which AES implementation runs: the list, pinning by name, the choice made at
// first use from KALTOR_CORE, and key records that keep the implementation that
// made them.
#include <gtest/gtest.h>
#include <sys/auxv.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cipher/aes_impl.h"
#include "cipher/cipher_interface.h"
#include "tests/support/bytes.h"
#include "tests/support/cores.h"
#include "tests/support/run_process.h"

namespace coretest {
namespace {

using kaltor::cipher::coreName;
using kaltor::cipher::ERR_CORE;
using kaltor::cipher::pinCore;
using kaltor::cipher::RESULT_OK;
using testsupport::runnableCores;

std::vector<const kaltor::cipher::AesImpl*> listed() {
  std::size_t count = 0;
  const kaltor::cipher::AesImpl* const* impls = kaltor::cipher::allImpls(&count);
  return {impls, impls + count};
}

bool runnable(const std::string& name) {
  for (const kaltor::cipher::AesImpl* impl : listed()) {
    if (name == impl->name) return impl->runnable();
  }
  return false;
}

// The compiler's own CPU check, independent of the library's.
bool cpuHasAes() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("aes");
#else
  return false;
#endif
}

bool cpuHasAvx2() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// The kernel's word on the ARMv8 AES instructions (little-endian aarch64 only,
// where the core is built). Under qemu-aarch64 it is true, so there this test
// also shows that the suites of the list ran the ARMv8 core, not only the table.
bool cpuHasArmv8Aes() {
#if defined(__aarch64__) && defined(__linux__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return (getauxval(AT_HWCAP) & HWCAP_AES) != 0;
#else
  return false;
#endif
}

TEST(CoreList, NamesAreUniqueAndRunnabilityFollowsTheCpu) {
  std::set<std::string> names;
  for (const kaltor::cipher::AesImpl* impl : listed()) {
    EXPECT_TRUE(names.insert(impl->name).second) << impl->name << " twice";
  }
  EXPECT_EQ(listed().back()->name, std::string("table")) << "the table core comes last";
  EXPECT_TRUE(runnable("table"));
  EXPECT_EQ(runnable("aesni"), cpuHasAes());
  EXPECT_EQ(runnable("armv8"), cpuHasArmv8Aes());
  if (runnable("vaes")) {
    EXPECT_TRUE(runnable("aesni"));
  }
  // The portable constant-time entry runs everywhere and comes before the
  // table core, so without the AES instructions the default is constant-time.
  EXPECT_TRUE(runnable("ct64"));
  EXPECT_EQ(runnable("ct256"), cpuHasAvx2());
#if defined(__x86_64__) || defined(__aarch64__)
  EXPECT_TRUE(runnable("ct128"));
#endif
}

TEST(PinCore, EveryRunnableNamePinsAndCoreNameSaysSo) {
  const std::string before = coreName();
  for (const std::string& name : runnableCores()) {
    EXPECT_EQ(pinCore(name.c_str()), RESULT_OK) << name;
    EXPECT_EQ(coreName(), name);
  }
  ASSERT_EQ(pinCore(before.c_str()), RESULT_OK);
}

TEST(PinCore, UnknownOrUnrunnableNamesFailAndKeepTheActiveOne) {
  std::vector<const char*> bad = {nullptr, "", "TABLE", "table ", " table", "tab", "nosuch"};
  for (const kaltor::cipher::AesImpl* impl : listed()) {
    if (!impl->runnable()) bad.push_back(impl->name);
  }
  for (const std::string& active : runnableCores()) {
    ASSERT_EQ(pinCore(active.c_str()), RESULT_OK);
    for (const char* name : bad) {
      EXPECT_EQ(pinCore(name), ERR_CORE) << (name != nullptr ? name : "(null)");
      EXPECT_EQ(coreName(), active);
    }
  }
}

// A record made on one implementation keeps running it after a pin of another,
// so it is never read in the wrong layout.
TEST(PinCore, KeyRecordsKeepTheImplementationThatMadeThem) {
  const testsupport::PinnedCore restore("table");
  const char* keyText = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  const auto plain = testsupport::fromHex("00112233445566778899aabbccddeeff");
  const char* expected = "8ea2b7ca516745bfeafc49904b496089";  // FIPS-197 C.3
  for (const std::string& maker : runnableCores()) {
    ASSERT_EQ(pinCore(maker.c_str()), RESULT_OK);
    kaltor::cipher::KeyRecord encrypt{};
    kaltor::cipher::KeyRecord decrypt{};
    ASSERT_EQ(kaltor::cipher::makeKey(&encrypt, kaltor::cipher::DIRECTION_ENCRYPT, 256, keyText),
              RESULT_OK);
    ASSERT_EQ(kaltor::cipher::makeKey(&decrypt, kaltor::cipher::DIRECTION_DECRYPT, 256, keyText),
              RESULT_OK);
    EXPECT_EQ(encrypt.impl->name, maker);
    kaltor::cipher::CipherRecord ecb{};
    ASSERT_EQ(kaltor::cipher::cipherInit(&ecb, kaltor::cipher::MODE_ECB, nullptr), RESULT_OK);
    for (const std::string& other : runnableCores()) {
      SCOPED_TRACE("made on " + maker + ", run after pinning " + other);
      ASSERT_EQ(pinCore(other.c_str()), RESULT_OK);
      std::uint8_t block[16];
      ASSERT_EQ(kaltor::cipher::encryptBlocks(&ecb, &encrypt, plain.data(), 128, block), 128);
      EXPECT_EQ(testsupport::toHex(block, 16), expected);
      ASSERT_EQ(kaltor::cipher::decryptBlocks(&ecb, &decrypt, block, 128, block), 128);
      EXPECT_EQ(testsupport::toHex(block, 16), testsupport::toHex(plain));
    }
  }
}

// A record that makeKey never filled names no implementation: the block calls
// refuse it rather than run round keys that were never made.
TEST(PinCore, KeyRecordNeverMadeIsRefused) {
  kaltor::cipher::KeyRecord key{};
  kaltor::cipher::CipherRecord ecb{};
  ASSERT_EQ(kaltor::cipher::cipherInit(&ecb, kaltor::cipher::MODE_ECB, nullptr), RESULT_OK);
  std::uint8_t block[16] = {};
  EXPECT_EQ(kaltor::cipher::encryptBlocks(&ecb, &key, block, 128, block),
            kaltor::cipher::ERR_CIPHER_STATE);
  key.direction = kaltor::cipher::DIRECTION_DECRYPT;
  EXPECT_EQ(kaltor::cipher::decryptBlocks(&ecb, &key, block, 128, block),
            kaltor::cipher::ERR_CIPHER_STATE);
}

// The choice at first use happens once per process, so it is looked at in a
// fresh one: the probe prints coreName() and the implementation a new key names.
std::string probe(const std::vector<std::string>& environment) {
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "KALTOR_CORE"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  for (std::string& word : testsupport::programArgv(KALTOR_CORE_PROBE)) argv.push_back(word);
  const testsupport::ProcessResult r = testsupport::runProcess(argv);
  EXPECT_EQ(r.exitStatus, 0) << r.stdErr;
  return r.stdOut;
}

TEST(FirstUse, TakesTheFirstRunnableEntryWithoutKaltorCore) {
  const std::string first = runnableCores().front();
  EXPECT_EQ(probe({}), first + "\n" + first + "\n");
  EXPECT_EQ(probe({"KALTOR_CORE="}), first + "\n" + first + "\n");
}

TEST(FirstUse, KaltorCorePinsEachRunnableEntry) {
  for (const std::string& name : runnableCores()) {
    EXPECT_EQ(probe({"KALTOR_CORE=" + name}), name + "\n" + name + "\n");
  }
}

TEST(FirstUse, UnknownOrUnrunnableKaltorCoreLeavesTheDefault) {
  const std::string first = runnableCores().front();
  std::vector<std::string> bad = {"nosuch", "Table", "table,aesni"};
  for (const kaltor::cipher::AesImpl* impl : listed()) {
    if (!impl->runnable()) bad.emplace_back(impl->name);
  }
  for (const std::string& name : bad) {
    EXPECT_EQ(probe({"KALTOR_CORE=" + name}), first + "\n" + first + "\n") << name;
  }
}

}  // namespace
}  // namespace coretest
