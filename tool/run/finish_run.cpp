// SPDX-License-Identifier: MIT
#include "tool/run/finish_run.h"

#include <utility>

namespace kaltor {

namespace {

// Settles a run's output by its ending: undone after a failure, queued when there is a batch,
// otherwise committed; a write error then gets its name.
bool isWriteError(Ending e) {
  return e == Ending::kHeaderWriteError || e == Ending::kDataWriteError;
}

}  // namespace

RunEnding finishRun(RunEnding ending, OutputFile* out, const FileOps& ops,
                    const FinishPolicy& policy) {
  // Taken before the commit, whose failure also becomes kDataWriteError but names the output, even
  // for a spooled run.
  const bool writeFailed = isWriteError(ending.ending);
  if (ending.ending != Ending::kDone) {
    abortOutput(out, ops);
  } else if (policy.batch != nullptr) {
    policy.waiting->out = *out;
    // Once queued, the output belongs to the batch, so the caller's record is emptied.
    if (queueOutput(policy.batch, std::move(*policy.waiting))) {
      *out = OutputFile{};
      return {Ending::kDone};
    }
    abortOutput(out, ops);
    return {Ending::kOutOfMemory};
  } else if (const IoOutcome committed = commitOutput(out, ops); committed.error != 0) {
    ending = {Ending::kDataWriteError, nullptr, 0, committed.error};
  }
  if (writeFailed && policy.spooled) {
    ending = {Ending::kSpoolWriteError, policy.spoolFolder, 0, ending.error};
  } else if (isWriteError(ending.ending)) {
    ending.name = policy.shownOut;
  }
  return ending;
}

}  // namespace kaltor
