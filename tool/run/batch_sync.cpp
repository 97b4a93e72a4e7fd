// SPDX-License-Identifier: MIT
#include "tool/run/batch_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tool/format/messages.h"
#include "tool/format/progress_line.h"
#include "tool/format/verbose_line.h"
#include "tool/output/temp_cleanup.h"
#include "tool/run/sync_reports.h"

namespace kaltor {

bool keepMessage(const RunEnding& ending, bool counts, Message* kept) {
  kept->ending = ending;
  kept->name = Text::copyOf(ending.name);
  kept->other = Text::copyOf(ending.other);
  kept->counts = counts;
  kept->ending.name = nullptr;
  kept->ending.other = nullptr;
  return (ending.name == nullptr || !kept->name.empty()) &&
         (ending.other == nullptr || !kept->other.empty());
}

void sayMessage(const Message& m) {
  RunEnding e = m.ending;
  e.name = m.name.get();
  e.other = m.other.get();
  clearProgress();
  printEnding(e, MessageForm::kLong);
}

long batchFolder(FileBatch* batch, int fd, dev_t dev, ino_t ino, const FileOps& ops) {
  for (std::size_t i = batch->folders.size(); i-- > 0;) {
    if (batch->folders[i].dev == dev && batch->folders[i].ino == ino) return static_cast<long>(i);
  }
  BatchFolder folder;
  folder.fd = Fd(ops.fcntl(fd, F_DUPFD_CLOEXEC, 3), ops);
  if (!folder.fd.open()) return -1;
  folder.dev = dev;
  folder.ino = ino;
  if (!batch->folders.makeRoom()) {
    errno = ENOMEM;
    return -1;
  }
  batch->folders.push(std::move(folder));
  return static_cast<long>(batch->folders.size() - 1);
}

bool queueMessage(FileBatch* batch, Message&& m) {
  if (!batch->queue.makeRoom()) return false;
  Waiting w;
  w.said = std::move(m);
  batch->queue.push(std::move(w));
  return true;
}

bool queueOutput(FileBatch* batch, WaitingOutput&& output) {
  if (!batch->queue.makeRoom()) return false;
  Waiting w;
  w.isOutput = true;
  w.output = std::move(output);
  batch->queue.push(std::move(w));
  ++batch->outputs;
  return true;
}

RunEnding removeInput(const FileOps& ops, int folderFd, const char* base, const char* shown,
                      const struct stat& st) {
  struct stat now;
  if (ops.fstatat(folderFd, base, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return {Ending::kCannotRemove, shown, 0, errno};
  }
  if (S_ISLNK(now.st_mode)) return {Ending::kLinkNotRemoved, shown};
  // Another file under the name, or the file changed after it was read (an
  // edit, or a new link to it by a backup): not what the output holds.
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino || now.st_size != st.st_size ||
      now.st_mtim.tv_sec != st.st_mtim.tv_sec || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
      now.st_ctim.tv_sec != st.st_ctim.tv_sec || now.st_ctim.tv_nsec != st.st_ctim.tv_nsec) {
    return {Ending::kInputChanged, shown};
  }
  if (ops.unlinkat(folderFd, base, 0) != 0) return {Ending::kCannotRemove, shown, 0, errno};
  return {Ending::kDone};
}

namespace {

// What the flush says of an entry in its turn, as a failure; an output still
// open (not yet placed) is dropped.
void failWith(Waiting* w, const RunEnding& ending, const FileOps& ops) {
  if (w->output.out.fd >= 0) abortOutput(&w->output.out, ops);
  if (!keepMessage(ending, true, &w->said)) w->said = Message{{Ending::kOutOfMemory}, {}, {}, true};
}

// The data of every output on stable storage, or the output failed. One syncfs per file system, on
// the folder's first output (opened before the others there, so that it reports their write-back
// errors too); where the kernel cannot say so, or it reports an error, each output's own fsync says
// which failed.
void syncData(FileBatch* batch, const FileOps& ops) {
  const bool trusted = syncfsReportsErrors();
  Vec<Waiting>& q = batch->queue;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (!q[i].isOutput || q[i].output.synced || q[i].output.out.fd < 0) continue;
    const dev_t dev = batch->folders[q[i].output.folder].dev;
    const bool clean = trusted && ops.syncfs(q[i].output.out.fd) == 0;
    for (std::size_t j = i; j < q.size(); ++j) {
      WaitingOutput& o = q[j].output;
      if (!q[j].isOutput || o.out.fd < 0 || batch->folders[o.folder].dev != dev) continue;
      o.synced = true;
      if (clean) continue;
      if (ops.fsync(o.out.fd) != 0)
        failWith(&q[j], {Ending::kDataWriteError, o.shownOut.get(), 0, errno}, ops);
    }
  }
}

// Every output in place, with the cleanup signals held once for them all.
void placeAll(FileBatch* batch, const FileOps& ops) {
  const CleanupSignalsHeld held;
  for (Waiting& w : batch->queue) {
    WaitingOutput& o = w.output;
    if (!w.isOutput || o.out.fd < 0) continue;
    const int error = placeMadeOutput(&o.out, batch->links, ops);
    if (error == EEXIST) {
      failWith(&w, {Ending::kOutputExists, o.shownOut.get()}, ops);
    } else if (error == EISDIR) {
      failWith(&w, {Ending::kCannotOpenOutput, o.shownOut.get(), 0, error}, ops);
    } else if (error != 0) {
      failWith(&w, {Ending::kDataWriteError, o.shownOut.get(), 0, error}, ops);
    } else {
      batch->folders[o.folder].placed = true;
      w.placed = true;
      progressFileDone();
    }
  }
}

// Syncs each folder marked by `marked` once; its errno kept in syncError.
void syncFolders(FileBatch* batch, const FileOps& ops, bool BatchFolder::*marked) {
  for (BatchFolder& f : batch->folders) {
    if (f.*marked) f.syncError = ops.fsync(f.fd.get()) == 0 ? 0 : errno;
  }
}

// --rm's inputs whose outputs are in place in a synced folder.
void removeAll(FileBatch* batch, const FileOps& ops) {
  for (Waiting& w : batch->queue) {
    WaitingOutput& o = w.output;
    if (!w.isOutput || !o.removeInput || w.said.ending.ending != Ending::kDone) continue;
    BatchFolder& folder = batch->folders[o.folder];
    const RunEnding removed =
        folder.syncError != 0
            ? RunEnding{Ending::kOutputNotDurable, o.shownIn.get(), 0, folder.syncError}
            : removeInput(ops, folder.fd.get(), o.inBase.get(), o.shownIn.get(), o.inStat);
    if (removed.ending != Ending::kDone) {
      failWith(&w, removed, ops);
    } else {
      folder.removed = true;
    }
  }
  for (BatchFolder& f : batch->folders) f.syncError = 0;
  syncFolders(batch, ops, &BatchFolder::removed);
  for (Waiting& w : batch->queue) {
    WaitingOutput& o = w.output;
    if (!w.isOutput || !o.removeInput || w.said.ending.ending != Ending::kDone) continue;
    const int error = batch->folders[o.folder].syncError;
    if (error != 0) failWith(&w, {Ending::kRemovalNotSynced, o.shownIn.get(), 0, error}, ops);
  }
}

}  // namespace

bool flushBatch(FileBatch* batch, const FileOps& ops) {
  if (batch->outputs > 0) {
    syncData(batch, ops);
    placeAll(batch, ops);
    syncFolders(batch, ops, &BatchFolder::placed);
    removeAll(batch, ops);
  }
  bool failed = false;
  for (const Waiting& w : batch->queue) {
    // A failed removal, or a sync after it, comes after the output is finished.
    if (w.placed) sayFinished(w.output.shownIn.get(), w.output.shownOut.get());
    if (w.said.ending.ending != Ending::kDone) sayMessage(w.said);
    if (w.placed && w.output.removeInput && w.said.ending.ending == Ending::kDone) {
      sayRemoved(w.output.shownIn.get());
    }
    failed |= w.said.counts;
  }
  batch->queue.clear();
  batch->folders.clear();
  batch->outputs = 0;
  return failed;
}

}  // namespace kaltor
