// SPDX-License-Identifier: MIT
// What a call over many files holds for all its files: made once, read by
// each file's run, and handed to every step as a parameter.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "tool/format/ending.h"
#include "tool/io/file_ops.h"
#include "tool/io/owned.h"
#include "tool/run/batch_sync.h"
#include "tool/run/runs.h"
#include "tool/start/arguments.h"

namespace kaltor {

// The folder the file in hand is in, as its outputs are made there.
struct FolderInHand {
  int fd = -1;             // the walk's, or `named`'s: open while its files run; -1 for none
  std::size_t serial = 0;  // the walk's folder serial; 0 for a named file's folder
  Text path;               // a named file's folder as given ("." for none)
  Fd named;                // a named file's folder, opened by the call
  struct stat st {};       // its stat
  bool defaultAcl = true;  // it may give new files an ACL (not known to have none)
};

struct ManyCall {
  const Arguments* args = nullptr;
  const FileOps* ops = nullptr;
  const RunSettings* settings = nullptr;
  RunStorage* storage = nullptr;  // the key records and the one buffer, made once
  const char* keyText = nullptr;  // for --test, and the workers' storage
  bool encipher = false;
  bool failed = false;  // the status is 1
  FileBatch batch;
  std::size_t batchRoom = 1;  // outputs the batch holds before a flush
  long descriptors = 0;       // the budget (descriptor_budget.h)
  long heldOutside = 0;       // descriptors held outside the batch: the walk's, the operands'
  mode_t umask = 022;         // the process's, read once
  uid_t euid = 0;             // the caller's, read once
  gid_t egid = 0;
  int workers = 1;         // files run side by side
  bool finishing = false;  // a window's jobs are being finished: no flush may come
  FolderInHand folder;
};

// Says `e` in the long form in its turn: after what the batch holds, or now
// when it holds nothing (or no memory can be had). Marks the call failed
// unless `counts` is false.
void sayInTurn(ManyCall* call, const RunEnding& e, bool counts = true);

// Flushes the batch (batch_sync.h); a failure said there fails the call.
void flushCall(ManyCall* call);

}  // namespace kaltor
