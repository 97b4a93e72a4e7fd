// SPDX-License-Identifier: MIT
#include "tool/run/batch_sync.h"

#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tool/format/messages.h"
#include "tool/format/progress_line.h"
#include "tool/format/verbose_line.h"
#include "tool/output/temp_cleanup.h"

namespace kaltor {

namespace {

constexpr std::size_t kMostOutputs = kMaxArmedNames / 2;
constexpr rlim_t kSpareDescriptors = 64;

struct Synced {
  dev_t dev;
  ino_t ino;
  int error;
};

// Syncs each distinct file (folder or file system) among the `count`
// descriptors `fds` (-1: none) once: `sync` is called on the first
// descriptor of each device and inode (`byInode`), or of each device. Writes,
// for each entry, the errno of its sync (0) into `errors`.
void syncEachOnce(const FileOps& ops, const int* fds, std::size_t count, bool byInode,
                  int (*sync)(const FileOps&, int), int* errors) {
  auto* done = static_cast<Synced*>(std::malloc((count + 1) * sizeof(Synced)));
  std::size_t doneCount = 0;
  for (std::size_t i = 0; i < count; ++i) {
    errors[i] = 0;
    struct stat st;
    if (fds[i] < 0 || ops.fstatat(fds[i], "", &st, AT_EMPTY_PATH) != 0) continue;
    bool seen = false;
    for (std::size_t d = 0; done != nullptr && d < doneCount && !seen; ++d) {
      if (done[d].dev == st.st_dev && (!byInode || done[d].ino == st.st_ino)) {
        errors[i] = done[d].error;
        seen = true;
      }
    }
    if (seen) continue;
    errors[i] = sync(ops, fds[i]) == 0 ? 0 : errno;
    if (done != nullptr) done[doneCount++] = {st.st_dev, st.st_ino, errors[i]};
  }
  std::free(done);
}

int syncFolder(const FileOps& ops, int fd) { return ops.fsync(fd); }

int syncFileSystem(const FileOps&, int fd) { return syncfs(fd); }

// syncfs reports the write-back errors of the file system since the file it is
// given was opened from Linux 5.8 on; before, it says nothing of them.
bool syncfsReportsErrors() {
  struct utsname u;
  if (uname(&u) != 0) return false;
  char* end = nullptr;
  const long major = std::strtol(u.release, &end, 10);
  if (end == u.release || *end != '.') return false;
  const char* rest = end + 1;
  const long minor = std::strtol(rest, &end, 10);
  if (end == rest) return false;
  return major > 5 || (major == 5 && minor >= 8);
}

char* copied(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

bool grow(SyncBatch* batch) {
  if (batch->count < batch->room) return true;
  const std::size_t more = batch->room == 0 ? 64 : batch->room * 2;
  auto* grown = static_cast<BatchEntry*>(std::realloc(batch->entries, more * sizeof(BatchEntry)));
  if (grown == nullptr) return false;
  batch->entries = grown;
  batch->room = more;
  return true;
}

void forgetOutputTexts(BatchedOutput* o) {
  std::free(o->shownOut);
  std::free(o->inBase);
  std::free(o->shownIn);
}

}  // namespace

Said saidOf(const RunEnding& ending, bool counts) {
  Said s{ending, copied(ending.name), copied(ending.other), counts};
  s.ending.name = nullptr;
  s.ending.other = nullptr;
  return s;
}

void forgetSaid(Said* said) {
  std::free(said->name);
  std::free(said->other);
  said->name = nullptr;
  said->other = nullptr;
}

void sayNow(const Said& said) {
  RunEnding e = said.ending;
  e.name = said.name;
  e.other = said.other;
  clearProgress();
  printEnding(e, MessageForm::kLong);
}

std::size_t batchCapacity() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  const rlim_t wanted = kMostOutputs * 3 + kSpareDescriptors;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    const rlim_t raised =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
    if (raised > limit.rlim_cur) {
      struct rlimit more = limit;
      more.rlim_cur = raised;
      if (setrlimit(RLIMIT_NOFILE, &more) == 0) limit.rlim_cur = raised;
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY) return kMostOutputs;
  if (limit.rlim_cur <= kSpareDescriptors + 3) return 1;
  const auto fit = static_cast<std::size_t>((limit.rlim_cur - kSpareDescriptors) / 3);
  return fit < kMostOutputs ? fit : kMostOutputs;
}

RunEnding removeInput(const FileOps& ops, int folderFd, const char* base, const char* shown,
                      const struct stat& st, bool sync) {
  struct stat now;
  if (ops.fstatat(folderFd, base, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return {Ending::kCannotRemove, shown, 0, errno};
  }
  if (S_ISLNK(now.st_mode)) return {Ending::kLinkNotRemoved, shown};
  // Another file under the name since it was opened: not the one enciphered.
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    return {Ending::kCannotRemove, shown, 0, ESTALE};
  }
  if (ops.unlinkat(folderFd, base, 0) != 0) return {Ending::kCannotRemove, shown, 0, errno};
  if (sync && ops.fsync(folderFd) != 0) return {Ending::kCannotRemove, shown, 0, errno};
  return {Ending::kDone};
}

bool queueSaid(SyncBatch* batch, const Said& said) {
  if (!grow(batch)) return false;
  BatchEntry& e = batch->entries[batch->count++];
  e = BatchEntry{};
  e.isOutput = false;
  e.said = said;
  return true;
}

bool queueOutput(SyncBatch* batch, const BatchedOutput& output) {
  if (!grow(batch)) return false;
  BatchEntry& e = batch->entries[batch->count++];
  e = BatchEntry{};
  e.isOutput = true;
  e.said = Said{{Ending::kDone}, nullptr, nullptr, false};
  e.output = output;
  ++batch->outputs;
  return true;
}

namespace {

// One int per entry, for each step of a flush; null lists where no memory
// could be had, and the steps then sync each output on its own.
struct FlushLists {
  int* files;      // the outputs' descriptors
  int* written;    // their syncfs's errno
  int* committed;  // the folders of the outputs put in place
  int* synced;     // those folders' sync's errno
  int* removed;    // the folders of the inputs removed
};

FlushLists takeLists(std::size_t n) {
  // Zeroed, so that no list is ever read before it is written.
  int* lists = static_cast<int*>(std::calloc(5 * n + 1, sizeof(int)));
  if (lists == nullptr) return {};
  return {lists, lists + n, lists + 2 * n, lists + 3 * n, lists + 4 * n};
}

// One syncfs per file system, on its output opened first: a write-back error
// of any output opened since then is reported by it. Where it reports none,
// no output there is synced again; where it reports one (maybe another
// file's), each output's own fsync tells which failed.
void syncData(BatchEntry* entries, std::size_t n, const FileOps& ops, const FlushLists& l) {
  if (l.files == nullptr) return;
  for (std::size_t i = 0; i < n; ++i) {
    l.files[i] = entries[i].isOutput ? entries[i].output.out.fd : -1;
    l.committed[i] = -1;
    l.removed[i] = -1;
  }
  syncEachOnce(ops, l.files, n, false, syncFileSystem, l.written);
  const bool trusted = syncfsReportsErrors();
  for (std::size_t i = 0; i < n; ++i) {
    if (entries[i].isOutput && trusted && l.written[i] == 0)
      entries[i].output.out.dataSynced = true;
  }
}

// Each commit links its output into place; its folder is synced after, once.
void commitAll(BatchEntry* entries, std::size_t n, const FileOps& ops, const FlushLists& l) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!entries[i].isOutput) continue;
    BatchedOutput& o = entries[i].output;
    const IoOutcome outcome = commitOutput(&o.out, ops);
    if (outcome.error != 0) {
      entries[i].said = saidOf({Ending::kDataWriteError, o.shownOut, 0, outcome.error}, true);
      continue;
    }
    progressFileDone();
    if (l.committed != nullptr) {
      l.committed[i] = o.folderFd;
    } else {
      (void)ops.fsync(o.folderFd);
    }
  }
  if (l.committed != nullptr) syncEachOnce(ops, l.committed, n, true, syncFolder, l.synced);
}

// --rm's inputs whose outputs are durable; their folders synced after, once.
void removeAll(BatchEntry* entries, std::size_t n, const FileOps& ops, const FlushLists& l) {
  const bool listed = l.synced != nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    BatchedOutput& o = entries[i].output;
    if (!entries[i].isOutput || !o.removeInput || entries[i].said.counts) continue;
    // An output whose folder did not sync may not survive a crash: its input stays.
    const int folderError = listed ? l.synced[i] : 0;
    const RunEnding removed =
        folderError != 0 ? RunEnding{Ending::kCannotRemove, o.shownIn, 0, folderError}
                         : removeInput(ops, o.folderFd, o.inBase, o.shownIn, o.inStat, !listed);
    if (removed.ending != Ending::kDone) {
      entries[i].said = saidOf(removed, true);
    } else if (listed) {
      l.removed[i] = o.folderFd;
    }
  }
  if (listed) syncEachOnce(ops, l.removed, n, true, syncFolder, l.synced);
}

}  // namespace

bool flushBatch(SyncBatch* batch, const FileOps& ops) {
  BatchEntry* entries = batch->entries;
  const std::size_t n = batch->count;
  const FlushLists lists = takeLists(n);
  syncData(entries, n, ops, lists);
  commitAll(entries, n, ops, lists);
  removeAll(entries, n, ops, lists);
  bool failed = false;
  for (std::size_t i = 0; i < n; ++i) {
    BatchEntry& e = entries[i];
    // An output's own failure is its commit's; a failed removal comes after it is finished.
    const bool finished = e.isOutput && e.said.ending.ending != Ending::kDataWriteError;
    if (finished) sayFinished(e.output.shownIn, e.output.shownOut);
    if (e.said.ending.ending != Ending::kDone) sayNow(e.said);
    if (finished && e.output.removeInput && e.said.ending.ending == Ending::kDone) {
      sayRemoved(e.output.shownIn);
    }
    failed |= e.said.counts;
    forgetSaid(&e.said);
    if (e.isOutput) {
      if (e.output.folderFd >= 0) ops.close(e.output.folderFd);
      forgetOutputTexts(&e.output);
    }
  }
  std::free(lists.files);
  batch->count = 0;
  batch->outputs = 0;
  return failed;
}

void releaseBatch(SyncBatch* batch) {
  std::free(batch->entries);
  batch->entries = nullptr;
  batch->count = 0;
  batch->room = 0;
}

}  // namespace kaltor
