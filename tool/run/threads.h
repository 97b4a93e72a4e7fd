// How many cipher workers a run uses: KALTOR_THREADS when set, else the CPUs
// this process may run on, capped where more stop paying. The count changes
// how the work is spread, never a byte written or a message.
#pragma once

#include "tool/format/ending.h"

namespace kaltor {

// The largest count KALTOR_THREADS takes.
inline constexpr int kMaxThreads = 1024;

// Beyond these many workers a run got no faster on a 15-CPU machine (256 MiB
// in tmpfs, medians of 15 alternating pairs against one worker, three runs):
// with VAES two workers gave 1.32 to 1.39 times one worker's speed, four 1.30
// to 1.32, fifteen 1.24 to 1.28, as one reader and one writer are then the
// limit. The software entries with eight workers against fifteen: table 7.5 and
// 7.5 (5.9 and 4.9 in another run), ct128 6.0 and 5.6, ct256 3.6 and 3.4; only
// ct64, the slowest, still gained: 7.9 and 8.5, 6.3 and 6.5, 6.2 and 6.9.
inline constexpr int kInstructionCoreCap = 2;
inline constexpr int kSoftwareCoreCap = 8;
// ct64: at least the fifteen measured.
inline constexpr int kPortableCoreCap = 16;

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

// The worker count for a run with the AES implementation `coreName`: the pinned
// count, else usableCpus() capped for that implementation.
int workerCount(const char* coreName);

}  // namespace kaltor
