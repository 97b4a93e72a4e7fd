// SPDX-License-Identifier: MIT
// The worker count: KALTOR_THREADS's text, the CPUs the process may use, and
// the caps per kind of AES implementation.
#include "tool/run/threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>

namespace {

// The parser answers 0 for refused text, so the row for "0" cannot tell a refused zero from a
// parsed one. Leading zeros are accepted ("0007" is 7), while a sign, a space or a trailing
// newline spoils the whole text. The twenty-digit row is more than 64 bits hold, so an overflow
// must not wrap round into the accepted range.
TEST(Threads, OnlyDecimalNumbersFromOneTo1024AreCounts) {
  const struct {
    const char* text;
    int count;
  } cases[] = {
      {"1", 1},    {"2", 2},    {"16", 16},  {"1024", 1024},
      {"0007", 7}, {"0", 0},    {"1025", 0}, {"99999999999999999999", 0},
      {"-1", 0},   {"+2", 0},   {" 2", 0},   {"2 ", 0},
      {"2\n", 0},  {"0x10", 0}, {"1e3", 0},  {"four", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(kaltor::parseThreadCount(c.text), c.count);
  }
}

// The text is a quota and a period, and the answer is their quotient rounded up: 150000 over
// 100000 gives 2, and 50000 still gives 1. 0 stands for no usable limit, be it "max", a missing
// period or garbage.
TEST(Threads, ACgroupQuotaIsRoundedUpToWholeCpus) {
  EXPECT_EQ(kaltor::cpusOfQuota("max 100000\n"), 0);
  EXPECT_EQ(kaltor::cpusOfQuota("100000 100000\n"), 1);
  EXPECT_EQ(kaltor::cpusOfQuota("150000 100000\n"), 2);
  EXPECT_EQ(kaltor::cpusOfQuota("50000 100000\n"), 1);
  EXPECT_EQ(kaltor::cpusOfQuota("800000 100000"), 8);
  EXPECT_EQ(kaltor::cpusOfQuota("garbage"), 0);
  EXPECT_EQ(kaltor::cpusOfQuota("100000"), 0);
}

// The route's workers for a large run with `coreName` on this machine.
int workerCount(const char* coreName) {
  kaltor::RunFacts facts;
  facts.input = kaltor::InputKind::kRegular;
  facts.inputBytes = kaltor::kPipelineMinBytes;
  kaltor::lookUpMachine(&facts, coreName);
  return kaltor::chooseRoute(facts).workers;
}

// Restores the thread's affinity mask when it goes.
struct AffinityGuard {
  cpu_set_t saved;
  AffinityGuard() { sched_getaffinity(0, sizeof saved, &saved); }
  ~AffinityGuard() {
    // The pin goes as well as the mask, so that neither reaches a later test when an ASSERT
    // returns early.
    sched_setaffinity(0, sizeof saved, &saved);
    kaltor::pinThreads(0);
  }
};

TEST(Threads, TheDefaultFollowsTheAffinityMaskUpToEachKindsCap) {
  AffinityGuard guard;
  const int all = CPU_COUNT(&guard.saved);
  EXPECT_LE(kaltor::usableCpus(), all);
  EXPECT_GE(kaltor::usableCpus(), 1);

  cpu_set_t one;
  CPU_ZERO(&one);
  // The first CPU of the saved mask is taken, since CPU 0 may not be among those allowed.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &guard.saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(kaltor::usableCpus(), 1);
  EXPECT_EQ(workerCount("table"), 1);
  EXPECT_EQ(workerCount("aesni"), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof guard.saved, &guard.saved), 0);

  const int cpus = kaltor::usableCpus();
  EXPECT_EQ(workerCount("vaes"), std::min(cpus, kaltor::kInstructionCoreCap));
  EXPECT_EQ(workerCount("armv8"), std::min(cpus, kaltor::kInstructionCoreCap));
  EXPECT_EQ(workerCount("table"), std::min(cpus, kaltor::kSoftwareCoreCap));
  EXPECT_EQ(workerCount("ct128"), std::min(cpus, kaltor::kSoftwareCoreCap));
  EXPECT_EQ(workerCount("ct64"), std::min(cpus, kaltor::kPortableCoreCap));

  // A pinned count overrides both the CPUs present and the cap of either kind.
  kaltor::pinThreads(700);
  EXPECT_EQ(workerCount("aesni"), 700);
  EXPECT_EQ(workerCount("table"), 700);
}

}  // namespace
