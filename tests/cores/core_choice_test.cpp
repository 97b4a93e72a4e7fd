// Which core runs: the choice made on first use, and pinning.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cipher/aes_cores.h"

namespace coretest {
namespace {

using cipher::activeCore;
using cipher::AesCore;
using cipher::CORE_AESNI;
using cipher::CORE_TABLE;
using cipher::coreAvailable;
using cipher::pinCore;

// The compiler's own CPU check, independent of the library's.
bool cpuHasAes() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("aes");
#else
  return false;
#endif
}

TEST(CoreChoice, AvailabilityFollowsTheCpu) {
  EXPECT_TRUE(coreAvailable(CORE_TABLE));
  EXPECT_EQ(coreAvailable(CORE_AESNI), cpuHasAes());
  EXPECT_FALSE(coreAvailable(static_cast<AesCore>(2)));
}

// The choice happens once per process, so it is looked at in a fresh one: the
// threadsafe death-test style re-runs this test binary for the child.
TEST(CoreChoice, FirstUseTakesAesNiWhereTheCpuHasIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const AesCore expected = cpuHasAes() ? CORE_AESNI : CORE_TABLE;
  EXPECT_EXIT(std::exit(activeCore() == expected ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(CoreChoice, PinSwitchesBetweenAvailableCores) {
  ASSERT_EQ(pinCore(CORE_TABLE), 1);
  EXPECT_EQ(activeCore(), CORE_TABLE);
  if (!coreAvailable(CORE_AESNI)) GTEST_SKIP() << "no AES instructions on this CPU";
  ASSERT_EQ(pinCore(CORE_AESNI), 1);
  EXPECT_EQ(activeCore(), CORE_AESNI);
  ASSERT_EQ(pinCore(CORE_TABLE), 1);
  EXPECT_EQ(activeCore(), CORE_TABLE);
}

TEST(CoreChoice, PinningAnUnavailableCoreKeepsTheActiveOne) {
  for (const AesCore active : {CORE_TABLE, CORE_AESNI}) {
    if (pinCore(active) == 0) continue;
    EXPECT_EQ(pinCore(static_cast<AesCore>(2)), 0);
    EXPECT_EQ(activeCore(), active);
    if (!coreAvailable(CORE_AESNI)) {
      EXPECT_EQ(pinCore(CORE_AESNI), 0);
      EXPECT_EQ(activeCore(), active);
    }
  }
}

}  // namespace
}  // namespace coretest
