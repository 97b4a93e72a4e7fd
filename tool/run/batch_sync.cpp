// SPDX-License-Identifier: MIT
#include "tool/run/batch_sync.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "tool/format/messages.h"
#include "tool/format/progress_line.h"
#include "tool/output/temp_cleanup.h"

namespace kaltor {

namespace {

constexpr std::size_t kMostOutputs = kMaxArmedNames / 2;
constexpr rlim_t kSpareDescriptors = 64;

// Syncs each distinct file (folder or file system) of `fds` once: `sync` is
// called on the first descriptor of each device and inode (`byInode`), or of
// each device. Returns, for each entry of `fds`, the errno of its sync (0).
std::vector<int> syncEachOnce(const FileOps& ops, const std::vector<int>& fds, bool byInode,
                              int (*sync)(const FileOps&, int)) {
  std::vector<int> errors(fds.size(), 0);
  std::vector<std::pair<struct stat, int>> done;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    struct stat st;
    if (fds[i] < 0 || ops.fstatat(fds[i], "", &st, AT_EMPTY_PATH) != 0) continue;
    const auto same = std::find_if(done.begin(), done.end(), [&](const auto& d) {
      return d.first.st_dev == st.st_dev && (!byInode || d.first.st_ino == st.st_ino);
    });
    if (same != done.end()) {
      errors[i] = same->second;
      continue;
    }
    const int error = sync(ops, fds[i]) == 0 ? 0 : errno;
    done.emplace_back(st, error);
    errors[i] = error;
  }
  return errors;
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

}  // namespace

Said saidOf(const RunEnding& ending, bool counts) {
  Said s{ending, ending.name != nullptr ? ending.name : "",
         ending.other != nullptr ? ending.other : "", counts};
  return s;
}

void sayNow(const Said& said) {
  RunEnding e = said.ending;
  e.name = said.ending.name != nullptr ? said.name.c_str() : nullptr;
  e.other = said.ending.other != nullptr ? said.other.c_str() : nullptr;
  clearProgress();
  printEnding(e, MessageForm::kLong);
}

std::size_t batchCapacity() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  const rlim_t wanted = kMostOutputs * 3 + kSpareDescriptors;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    const rlim_t raised =
        limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(limit.rlim_max, wanted);
    if (raised > limit.rlim_cur) {
      struct rlimit more = limit;
      more.rlim_cur = raised;
      if (setrlimit(RLIMIT_NOFILE, &more) == 0) limit.rlim_cur = raised;
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY) return kMostOutputs;
  if (limit.rlim_cur <= kSpareDescriptors + 3) return 1;
  return std::min<std::size_t>(kMostOutputs, (limit.rlim_cur - kSpareDescriptors) / 3);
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

void queueSaid(SyncBatch* batch, Said said) {
  BatchEntry e{};
  e.isOutput = false;
  e.said = std::move(said);
  batch->entries.push_back(std::move(e));
}

void queueOutput(SyncBatch* batch, BatchedOutput output) {
  BatchEntry e{};
  e.isOutput = true;
  e.said = saidOf({Ending::kDone}, false);
  e.output = std::move(output);
  batch->entries.push_back(std::move(e));
  ++batch->outputs;
}

bool flushBatch(SyncBatch* batch, const FileOps& ops) {
  std::vector<BatchEntry>& entries = batch->entries;
  std::vector<int> files;
  std::vector<int> folders;
  for (const BatchEntry& e : entries) {
    files.push_back(e.isOutput ? e.output.out.fd : -1);
    folders.push_back(e.isOutput ? e.output.folderFd : -1);
  }
  // One syncfs per file system, on its output opened first: a write-back error
  // of any output opened since then is reported by it. Where it reports none,
  // no output there is synced again; where it reports one (maybe another
  // file's), each output's own fsync tells which failed.
  const std::vector<int> written = syncEachOnce(ops, files, false, syncFileSystem);
  const bool trusted = syncfsReportsErrors();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].isOutput && trusted && written[i] == 0) entries[i].output.out.dataSynced = true;
  }
  std::vector<int> committed(entries.size(), -1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].isOutput) continue;
    BatchedOutput& o = entries[i].output;
    const IoOutcome outcome = commitOutput(&o.out, ops);
    if (outcome.error == 0) {
      committed[i] = o.folderFd;
      progressFileDone(o.inStat.st_size);
    } else {
      entries[i].said =
          saidOf({Ending::kDataWriteError, o.shownOut.c_str(), 0, outcome.error}, true);
    }
  }
  const std::vector<int> synced = syncEachOnce(ops, committed, true, syncFolder);
  std::vector<int> removedIn(entries.size(), -1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (committed[i] < 0 || !entries[i].output.removeInput) continue;
    BatchedOutput& o = entries[i].output;
    // An output whose folder did not sync may not survive a crash: its input stays.
    const RunEnding removed =
        synced[i] != 0
            ? RunEnding{Ending::kCannotRemove, o.shownIn.c_str(), 0, synced[i]}
            : removeInput(ops, o.folderFd, o.inBase.c_str(), o.shownIn.c_str(), o.inStat, false);
    if (removed.ending != Ending::kDone) {
      entries[i].said = saidOf(removed, true);
    } else {
      removedIn[i] = o.folderFd;
    }
  }
  (void)syncEachOnce(ops, removedIn, true, syncFolder);
  bool failed = false;
  for (const BatchEntry& e : entries) {
    if (e.said.ending.ending != Ending::kDone) sayNow(e.said);
    failed |= e.said.counts;
    if (e.isOutput && e.output.folderFd >= 0) ops.close(e.output.folderFd);
  }
  entries.clear();
  batch->outputs = 0;
  return failed;
}

}  // namespace kaltor
