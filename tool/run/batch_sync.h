// SPDX-License-Identifier: MIT
// The one queue of a call over many files: the outputs whose runs succeeded,
// waiting to be made durable together, and the messages said meanwhile, in
// the order the files came. A flush syncs the data once per file system
// (syncfs, each file's own fsync where syncfs cannot tell which failed), puts
// every output in place with the cleanup signals held once, syncs each
// folder once, and only then, under --rm, removes each input that is still
// the file that was read, syncing each folder once again; then it says every
// message in order. An input is never removed before its output is in place
// and its folder synced, and every failed sync is said.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "tool/format/ending.h"
#include "tool/io/file_ops.h"
#include "tool/io/owned.h"
#include "tool/output/made_output.h"
#include "tool/output/output_file.h"

namespace kaltor {

// An ending kept until its turn, with the texts it names copied.
struct Message {
  RunEnding ending{Ending::kDone};
  Text name;
  Text other;
  bool counts = false;  // the call's status becomes 1
};

// `ending` with its texts copied; false when no memory can be had for them.
bool keepMessage(const RunEnding& ending, bool counts, Message* kept);

// Prints `m` in the long form, after clearing the progress line.
void sayMessage(const Message& m);

// A folder outputs are made in: open for syncing, kept while the batch
// holds its files.
struct BatchFolder {
  Fd fd;
  dev_t dev = 0;
  ino_t ino = 0;
  int syncError = 0;     // the folder's sync after the placings
  bool placed = false;   // an output was put in place there
  bool removed = false;  // an input was removed there
};

// An output whose run succeeded, its identity carried, waiting for the flush.
struct WaitingOutput {
  OutputFile out;          // open, made by made_output.h
  std::size_t folder = 0;  // in the batch's folders: the output's and the input's
  Text shownOut;           // the output in messages
  Text shownIn;            // the input in messages
  Text inBase;             // the input's own name in its folder (--rm)
  bool removeInput = false;
  struct stat inStat {};  // the input as it was before its read
  bool synced = false;    // its data is on stable storage, its errors said
};

struct Waiting {
  bool isOutput = false;
  bool placed = false;  // the output is in place under its name
  Message said;         // a message; for an output, what its flush says (if anything)
  WaitingOutput output;
};

struct FileBatch {
  Vec<Waiting> queue;
  Vec<BatchFolder> folders;
  std::size_t outputs = 0;
  MadeLinks links;  // how the call's made outputs are linked
};

// The index of the folder open as `fd` (dev and ino from its stat) in the
// batch, added there with a descriptor of its own where it is new; -1, with
// errno, when no descriptor or memory can be had.
long batchFolder(FileBatch* batch, int fd, dev_t dev, ino_t ino, const FileOps& ops);

// Adds a message, or an output (moved in), at the end of the queue; false,
// nothing taken, when no memory can be had.
bool queueMessage(FileBatch* batch, Message&& m);
bool queueOutput(FileBatch* batch, WaitingOutput&& output);

inline bool batchHolds(const FileBatch& batch) { return batch.queue.size() > 0; }

// The descriptors the batch holds open: one per output and one per folder.
inline std::size_t batchDescriptors(const FileBatch& batch) {
  return batch.outputs + batch.folders.size();
}

// Does what the file's comment says, then empties the queue and closes the
// folders. Returns true when any message said counts as a failure.
bool flushBatch(FileBatch* batch, const FileOps& ops);

// Removes the input `base` in `folderFd` (`shown` in messages) if that name
// still leads to the file `st` describes, unchanged since (device, inode,
// size, modification and change time), and is no link. Returns kDone, or the
// failure to say (kCannotRemove with its errno, kLinkNotRemoved,
// kInputChanged). The folder is not synced.
RunEnding removeInput(const FileOps& ops, int folderFd, const char* base, const char* shown,
                      const struct stat& st);

}  // namespace kaltor
