// SPDX-License-Identifier: MIT
// Many small outputs made durable together: their runs write each into its
// temporary file, then one syncfs per file system writes them all back, each
// file's own fsync still reporting its own write errors where syncfs cannot,
// each is linked into place, and each folder is synced once. A file is
// finished only then; --rm's removals come after, synced once per folder
// again. The messages of the files in a batch wait for it, so that they come
// in order. Its storage comes from malloc, as the tool uses no C++ runtime.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "tool/format/ending.h"
#include "tool/io/file_ops.h"
#include "tool/output/output_file.h"

namespace kaltor {

// A message kept until its turn: the ending with the texts it names copied
// (in memory of malloc's, given back by sayNow's caller through forgetSaid).
struct Said {
  RunEnding ending;
  char* name;
  char* other;
  bool counts;  // the call's status becomes 1
};

Said saidOf(const RunEnding& ending, bool counts);
void forgetSaid(Said* said);

// Prints `said` in the long form, after clearing the progress line.
void sayNow(const Said& said);

// An output whose run succeeded, waiting for its commit; the texts are the
// batch's to free.
struct BatchedOutput {
  OutputFile out;      // open, out.folderSyncLater set
  int folderFd;        // a descriptor of out's folder, which is the input's too
  char* shownOut;      // the output in messages
  bool removeInput;    // --rm
  char* inBase;        // the input's own name in folderFd
  char* shownIn;       // the input in messages
  struct stat inStat;  // the input as it was opened
};

struct BatchEntry {
  bool isOutput;
  Said said;  // !isOutput; for an output, what its commit or removal says
  BatchedOutput output;
};

struct SyncBatch {
  BatchEntry* entries = nullptr;
  std::size_t count = 0;
  std::size_t room = 0;
  std::size_t outputs = 0;
  std::size_t capacity = 1;  // outputs before it must be flushed
};

// The outputs a batch holds at most: three descriptors each within the
// descriptor limit (raised to its hard limit as far as that takes), and no
// more temporary names than the cleanup can hold. Raises RLIMIT_NOFILE's
// soft limit for this process.
std::size_t batchCapacity();

// Removes the input `base` in `folderFd` (`shown` in messages) once its output
// is durable, if that name still leads to the file `st` describes and is no
// link; with `sync`, syncs the folder after. Returns kDone, or the failure
// to say (kCannotRemove with its errno, kLinkNotRemoved).
RunEnding removeInput(const FileOps& ops, int folderFd, const char* base, const char* shown,
                      const struct stat& st, bool sync);

// Adds a message, or an output, after what the batch holds; false (nothing
// added) when no memory can be had.
bool queueSaid(SyncBatch* batch, const Said& said);
bool queueOutput(SyncBatch* batch, const BatchedOutput& output);

// True when the batch holds something to flush.
inline bool batchHolds(const SyncBatch& batch) { return batch.count > 0; }

// Makes every output of the batch durable and finished as the file's comment
// says, removes the inputs under --rm, prints every message in order, closes
// and frees what the batch holds and empties it. Returns true when any
// message counts as a failure.
bool flushBatch(SyncBatch* batch, const FileOps& ops);

// Gives back the batch's memory (after a flush).
void releaseBatch(SyncBatch* batch);

}  // namespace kaltor
