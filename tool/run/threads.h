// SPDX-License-Identifier: MIT
// How many cipher workers a run uses: KALTOR_THREADS when set, else the CPUs
// this process may run on, capped where more stop paying. The count changes
// how the work is spread, never a byte written or a message.
#pragma once

#include "tool/format/ending.h"
#include "tool/route/route.h"

namespace kaltor {

// The largest count KALTOR_THREADS takes.
inline constexpr int kMaxThreads = 1024;

// The worker caps, kInstructionCoreCap to kMappedCap, are the route's
// (route_thresholds.h).

// Reads `text` as a count of threads: decimal digits only (no sign, space or
// other byte), a value from 1 to kMaxThreads. Returns the value, or 0.
int parseThreadCount(const char* text);

// When KALTOR_THREADS is set, takes its count for every later run. Returns
// Ending::kBadThreadCount when it is not a number from 1 to kMaxThreads, else
// kDone, the variable unset or empty included. Opens no file.
RunEnding pinThreadsFromEnvironment();

// Sets the count every later run uses (0: back to the default); for tests.
void pinThreads(int count);

// The CPUs a cgroup v2 cpu.max text allows, rounded up: "150000 100000" is 2;
// 0 for "max ..." (no quota) or a text that is not a quota.
long cpusOfQuota(const char* cpuMax);

// The CPUs this process may run on: its affinity mask, lowered to a cgroup v2
// CPU quota (cpu.max, rounded up) of its own cgroup or any above it; at least 1.
int usableCpus();

// Fills in the machine's facts for a run with the AES implementation
// `coreName`: its kind (ct64, the narrowest bitsliced batch and the slowest,
// is kPortable), the pinned count and usableCpus().
void lookUpMachine(RunFacts* facts, const char* coreName);

}  // namespace kaltor
