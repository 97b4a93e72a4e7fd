// SPDX-License-Identifier: MIT
// The budget of a call that runs threads grows the descriptor table while the
// process is one thread, so that no growth beside running threads waits for
// the kernel's grace period. The table's size shows only in /proc.
#include "tool/run/descriptor_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/support/run_process.h"
#include "tests/support/skips.h"

namespace kaltor {
namespace {

// FDSize of /proc/self/status: the slots of this process's descriptor table.
long tableSlots() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long slots = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "FDSize:", 7) == 0) slots = std::strtol(line + 7, nullptr, 10);
  }
  std::fclose(f);
  return slots;
}

// The table's slots in a new one-thread process after takeDescriptorBudget
// asked for `wanted`, or -1.
long slotsAfterBudget(long wanted, bool forThreads) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    (void)takeDescriptorBudget(wanted, 16, forThreads);
    const long slots = tableSlots();
    (void)!write(pipeFds[1], &slots, sizeof slots);
    _exit(0);
  }
  close(pipeFds[1]);
  long slots = -1;
  if (child < 0 || read(pipeFds[0], &slots, sizeof slots) != sizeof slots) slots = -1;
  close(pipeFds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return slots;
}

TEST(DescriptorBudget, ACallWithThreadsHoldsItsBudgetInTheTableFromTheStart) {
  if (testsupport::underEmulator()) {
    KALTOR_SKIP(testsupport::Lack::kEmulator) << "/proc shows the emulator's table";
  }
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2048) {
    KALTOR_SKIP(testsupport::Lack::kPrivilege) << "a hard limit of " << limit.rlim_max;
  }
  const long without = slotsAfterBudget(2000, false);
  const long with = slotsAfterBudget(2000, true);
  if (without < 0) KALTOR_SKIP(testsupport::Lack::kPrivilege) << "no FDSize in /proc/self/status";
  EXPECT_GE(with, 2000);
  EXPECT_LT(without, 2000) << "a call on one thread keeps the table it has";
}

}  // namespace
}  // namespace kaltor
