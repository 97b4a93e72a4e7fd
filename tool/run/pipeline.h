// SPDX-License-Identifier: MIT
// A run's data on several threads: one reader, cipher workers, and the calling
// thread writing the pieces in the order read. The pieces, their bytes and the
// messages are those of the one-thread loop (run_plan.h); only who does the
// work changes.
//
// Memory stays bounded whatever the file's size: two chunks per worker
// (slot_ring.h), plus each thread's own stacks (helper_threads.h), whose
// signal mask leaves every signal but the faults to the calling thread.
#pragma once

#include <cstddef>
#include <optional>

#include "tool/io/file_ops.h"
#include "tool/run/data_writer.h"
#include "tool/run/run_plan.h"

namespace kaltor {

struct DataRun {
  const FileOps* ops;
  int inFd;
  DataWriter* writer;
  DataCipher records;
  std::size_t chunkBytes;  // bytes per piece, at most: whole blocks
};

// Runs `plan` (nothing read of it yet) over `run` with `workers` (at least 1)
// cipher threads, adding the bytes of the pieces written to `*readBytes`.
// Returns how the data ended (kDone, or how it failed and why); or nothing, having
// read nothing, when the threads, their memory or, for an input that is not a
// regular file, the stop descriptor that wakes its reader (an eventfd, through
// run.ops) cannot be had (the caller then runs it on one thread).
std::optional<DataEnd> runPipeline(const DataRun& run, RunPlan plan, int workers,
                                   long long* readBytes);

}  // namespace kaltor
