// SPDX-License-Identifier: MIT
// The sizes and counts at which a run's route changes (route.h), each with the
// measurement that set it (bench/README.md; doc/DESIGN.md, Performance). Sizes
// that only shape one mechanism's buffers stay with the mechanism.
#pragma once

#include <cstddef>

namespace kaltor {

// Smaller outputs (by the input's size) go through the page cache: a direct
// write waits for the device, the final fsync waits once for all. Larger ones
// on a disk go past it: 1 GiB on ext4 in 4 MiB direct writes took 0.90 s
// against `cat f > out && sync out`'s 0.85 s, with nothing left cached.
inline constexpr long long kDirectMinBytes = 4LL * 1024 * 1024;

// Inputs of fewer bytes run on one thread: starting threads would cost more
// than they save. No timing of this size itself is recorded; it is the direct
// path's, so that a run large enough for either takes both.
inline constexpr long long kPipelineMinBytes = 4LL * 1024 * 1024;

// Outputs from this size on, on a disk, start their writeback as they grow,
// one window (writeback.h) at a time, rather than leaving every dirty page to
// the final fsync: on ext4 a run without it took 2.0 to 2.1 s against 1.5 to
// 1.6 with it.
inline constexpr long long kWritebackMinBytes = 32LL * 1024 * 1024;

// Old outputs smaller than this are left to the rename to drop from the
// cache; no timing of this size is recorded: it is the direct path's.
inline constexpr long long kOldOutputDropBytes = 4LL * 1024 * 1024;

// A made output whose whole file fits the run's 256 KiB chunk goes out in one
// write with its header (a small file costs 11 system calls in all).
inline constexpr long long kOneWriteBytes = 256LL * 1024;

// Beyond these many workers a run got no faster on a 15-CPU machine: VAES two
// workers 1.32 to 1.39 times one, four 1.30 to 1.32; the software entries
// gained nothing past eight (table 7.5 at both 8 and 15), but ct64, the
// slowest, still gained at fifteen (7.9 against 8.5).
inline constexpr int kInstructionCoreCap = 2;
inline constexpr int kSoftwareCoreCap = 8;
inline constexpr int kPortableCoreCap = 16;

// A mapped run's workers, at least: 1 GiB with VAES on 15 CPUs, -e / -d, 2
// workers 0.57 / 0.50 s, 4 0.39 / 0.32 s, 8 0.48 / 0.35 s; CPU time 1.2 / 1.1 s
// at 4, 2.2 / 2.2 s at 8.
inline constexpr int kMappedCap = 4;

// Many files: up to this size a file runs on one thread, beside others, and
// never mapped: 100 files of 10 MiB took 0.85 s with a pipeline each against
// 0.60 s on one thread (ext4, 15 CPUs), 0.80 s with a mapped run each on tmpfs.
inline constexpr long long kOneThreadBytes = 64LL << 20;

// Many files: an output that exists is looked for before the run of a file
// larger than this, whose run would be dear to throw away.
inline constexpr long long kLookFirstBytes = 1LL << 20;

// Many files side by side at most: 100 files of 10 MiB took 0.083 s on eight
// against 0.145 s on four on tmpfs, 0.36-0.38 s against 0.40-0.46 s on ext4.
inline constexpr int kSideBySideCap = 8;

// Many files: the mean size from which each file of a window is worth a
// worker beside the others.
inline constexpr long long kSideBySideBytes = 256LL * 1024;

// Many files smaller than that: one worker for each this many, a thread's
// start costing about what a few small files do. Folders of 1000 files of
// 100 B on tmpfs took 0.08 s with one for each 4 or 16, 0.09 s with 64 and
// 0.15 s on one thread; folders of 32 such files 0.13 s with 16 (two
// workers), 0.14 s on one thread and 0.15 s with 4. Only once the call's
// descriptor table is grown before its threads (descriptor_budget.h): before,
// two to eight threads took 0.19-0.24 s.
inline constexpr long long kFilesPerWorker = 16;

}  // namespace kaltor
