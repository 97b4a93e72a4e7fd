// SPDX-License-Identifier: MIT
// How many cipher workers a run uses: KALTOR_THREADS when set, else the CPUs
// this process may run on, capped where more stop paying. The count changes
// how the work is spread, never a byte written or a message.
#pragma once

#include "tool/format/ending.h"

namespace kaltor {

// The largest count KALTOR_THREADS takes.
inline constexpr int kMaxThreads = 1024;

// Beyond these many workers a run got no faster on a 15-CPU machine. With the
// AES instructions one reader and one writer are the limit past two (VAES: two
// workers about 1.35 times one worker's speed, more workers less); the software
// entries gained nothing past eight, but ct64, the slowest, still gained at
// fifteen. The measurements: bench/README.md; bench/compare.sh prints them anew.
inline constexpr int kInstructionCoreCap = 2;
inline constexpr int kSoftwareCoreCap = 8;
// ct64: at least the fifteen measured.
inline constexpr int kPortableCoreCap = 16;

// A mapped run (mapped_run.h) has no reader or writer to wait for: each
// worker takes the file system's new pages for its own windows, which is most
// of the work on tmpfs, under the file's page-cache lock, which more workers
// only contend for. 1 GiB with VAES on 15 CPUs, 7 alternating rounds, -e / -d:
// 2 workers 0.57 / 0.50 s, 3 0.43 / 0.38 s, 4 0.39 / 0.32 s, 6 0.45 / 0.31 s,
// 8 0.48 / 0.35 s; CPU time 1.2 / 1.1 s at 4, 2.2 / 2.2 s at 8 (bench/README.md).
inline constexpr int kMappedCap = 4;

// Reads `text` as a count of threads: decimal digits only (no sign, space or
// other byte), a value from 1 to kMaxThreads. Returns the value, or 0.
int parseThreadCount(const char* text);

// When KALTOR_THREADS is set, takes its count for every later run. Returns
// Ending::kBadThreadCount when it is not a number from 1 to kMaxThreads, else
// kDone, the variable unset or empty included. Opens no file.
RunEnding pinThreadsFromEnvironment();

// Sets the count every later run uses (0: back to the default); for tests.
void pinThreads(int count);

// The count pinned now; 0 for none.
int pinnedThreads();

// The CPUs a cgroup v2 cpu.max text allows, rounded up: "150000 100000" is 2;
// 0 for "max ..." (no quota) or a text that is not a quota.
long cpusOfQuota(const char* cpuMax);

// The CPUs this process may run on: its affinity mask, lowered to a cgroup v2
// CPU quota (cpu.max, rounded up) of its own cgroup or any above it; at least 1.
int usableCpus();

// The worker count for a run with the AES implementation `coreName`: the pinned
// count, else usableCpus() capped for that implementation.
int workerCount(const char* coreName);

// The worker count for a mapped run with `coreName`: the pinned count, else
// usableCpus() capped at the larger of kMappedCap and that implementation's cap.
int mappedWorkerCount(const char* coreName);

}  // namespace kaltor
