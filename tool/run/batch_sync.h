// SPDX-License-Identifier: MIT
// Many small outputs made durable together: their runs write each into its
// temporary file, then one syncfs per file system writes them all back, each
// file's own fsync (now cheap) still reporting its own write errors, each is
// linked into place, and each folder is synced once. A file is finished only
// then; --rm's removals come after, synced once per folder again. The
// messages of the files in a batch wait for it, so that they come in order.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tool/format/ending.h"
#include "tool/io/file_ops.h"
#include "tool/output/output_file.h"

namespace kaltor {

// A message kept until its turn: the ending with the texts it names owned.
struct Said {
  RunEnding ending;
  std::string name;
  std::string other;
  bool counts;  // the call's status becomes 1
};

Said saidOf(const RunEnding& ending, bool counts);

// Prints `said` in the long form.
void sayNow(const Said& said);

// An output whose run succeeded, waiting for its commit.
struct BatchedOutput {
  OutputFile out;        // open, out.folderSyncLater set
  int folderFd;          // a descriptor of out's folder, which is the input's too
  std::string shownOut;  // the output in messages
  bool removeInput;      // --rm
  std::string inBase;    // the input's own name in folderFd
  std::string shownIn;   // the input in messages
  struct stat inStat;    // the input as it was opened
};

struct BatchEntry {
  bool isOutput;
  Said said;  // !isOutput
  BatchedOutput output;
};

struct SyncBatch {
  std::vector<BatchEntry> entries;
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

// Adds a message, or an output, after what the batch holds.
void queueSaid(SyncBatch* batch, Said said);
void queueOutput(SyncBatch* batch, BatchedOutput output);

// True when the batch holds something to flush.
inline bool batchHolds(const SyncBatch& batch) { return !batch.entries.empty(); }

// Makes every output of the batch durable and finished as the file's comment
// says, removes the inputs under --rm, prints every message in order, closes
// what the batch holds and empties it. Returns true when any message counts
// as a failure.
bool flushBatch(SyncBatch* batch, const FileOps& ops);

}  // namespace kaltor
