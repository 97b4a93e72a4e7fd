// A run's data on several threads: one reader, cipher workers, and the calling
// thread writing the pieces in the order read. The pieces, their bytes and the
// messages are those of the one-thread loop (run_plan.h); only who does the
// work changes.
//
// Memory stays bounded whatever the file's size: two chunks per worker, in
// one locked mapping wiped before it is given back, plus each thread's own
// stack and signal stack, whose used pages are wiped too.
//
// Signals: the reader and the workers block every signal but SIGSEGV, SIGBUS,
// SIGILL and SIGFPE, so the calling thread handles the others as in a
// one-thread run; each thread has a signal stack of its own, so that a fault
// handler runs even after a stack overflow.
#pragma once

#include <cstddef>
#include <optional>

#include "tool/io/file_ops.h"
#include "tool/run/data_writer.h"
#include "tool/run/run_plan.h"

namespace kaltor {

// Bytes per piece of a pipelined run (whole blocks).
inline constexpr std::size_t kPipelineChunkBytes = 256 * 1024;

// Inputs of fewer bytes run on one thread: starting threads would cost more
// than they save.
inline constexpr long long kPipelineMinBytes = 4LL * 1024 * 1024;

struct DataRun {
  const FileOps* ops;
  int inFd;
  DataWriter* writer;
  DataCipher records;
  std::size_t chunkBytes;  // bytes per piece, at most: whole blocks
};

// Runs `plan` (nothing read of it yet) over `run` with `workers` (at least 1)
// cipher threads, adding the bytes of the pieces written to `*readBytes`.
// Returns how the data ended (kDone, or how it failed); or nothing, having
// read nothing, when the threads or their memory cannot be had (the caller
// then runs it on one thread).
std::optional<PieceAfter> runPipeline(const DataRun& run, RunPlan plan, int workers,
                                      long long* readBytes);

}  // namespace kaltor
