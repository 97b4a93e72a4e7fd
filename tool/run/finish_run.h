// SPDX-License-Identifier: MIT
// The one way a run's output is taken to its end, for one file named with its
// output and for each of many files: a failed run's output undone, a
// successful one committed now or queued for the batch's syncs (batch_sync.h),
// and the ending made to name what it failed on.
#pragma once

#include "tool/format/ending.h"
#include "tool/io/file_ops.h"
#include "tool/output/output_file.h"
#include "tool/run/batch_sync.h"

namespace kaltor {

// What differs between the callers.
struct FinishPolicy {
  const char* shownOut;  // the output in messages
  // The output was a stream's spool: a failed write is the spool's folder's.
  bool spooled = false;
  const char* spoolFolder = nullptr;
  // Null: commit the output now (one file). Else the made output waits in
  // this batch, `waiting` carrying the rest of what its flush needs (the
  // output itself is moved in from `out`).
  FileBatch* batch = nullptr;
  WaitingOutput* waiting = nullptr;
};

// Takes `out` to its end after a run that ended with `ending`: undone when
// the run failed; else committed (a commit's failure is a write error) or,
// with a batch, moved into it (kOutOfMemory, the output undone, when no
// memory can be had). Returns the ending to say now (kDone when none), with a
// write error naming policy.shownOut, or the spool's folder.
RunEnding finishRun(RunEnding ending, OutputFile* out, const FileOps& ops,
                    const FinishPolicy& policy);

}  // namespace kaltor
