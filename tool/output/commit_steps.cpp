// SPDX-License-Identifier: MIT
#include "tool/output/commit_steps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>  // RENAME_NOREPLACE

namespace kaltor {

mode_t keptMode(mode_t now, mode_t before) {
  constexpr mode_t kSetId = S_ISUID | S_ISGID;
  return (now & 07777 & ~kSetId) | (now & before & kSetId);
}

// fsync of a pipe, terminal or character device fails with EINVAL or ENOTSUP
// because there is nothing to sync; EROFS likewise for a device node on a
// read-only mount.
int syncFailed(const FileOps& ops, int fd, bool regular) {
  if (ops.fsync(fd) == 0) return 0;
  const int error = errno;
  if (regular) return error;
  return error != EINVAL && error != ENOTSUP && error != EOPNOTSUPP && error != EROFS ? error : 0;
}

// A directory that could only be searched gives EBADF.
void syncDirectory(const FileOps& ops, int dirFd) { (void)ops.fsync(dirFd); }

// A write by a process without CAP_FSETID clears the set-user-ID and
// set-group-ID bits, so the mode is given once more after the last one.
int modeFailed(const FileOps& ops, const OutputFile& out) {
  if (!out.replacing) return 0;
  return ops.fchmod(out.fd, out.mode) == 0 ? 0 : errno;
}

int tempFileReady(const FileOps& ops, const OutputFile& out) {
  const int error = modeFailed(ops, out);
  if (error != 0) return error;
  return syncFailed(ops, out.fd, true);
}

int renameNoReplace(const FileOps& ops, int dirFd, const char* from, const char* to) {
  if (ops.renameat(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // linkat never replaces: a name that appeared meanwhile stays the other's.
  if (ops.linkat(dirFd, from, dirFd, to, 0) != 0) return errno;
  (void)ops.unlinkat(dirFd, from, 0);
  return 0;
}

// A chmod on the output's name (or another name of it) while the run went on
// is the user's newer word on who may read it.
void rereadOldMode(OutputFile* out, const FileOps& ops) {
  if (!out->replacing || out->way == &kWriteKeptInode || out->dirFd < 0) return;
  struct stat now;
  const bool found = out->oldFd >= 0
                         ? ops.fstatat(out->oldFd, "", &now, AT_EMPTY_PATH) == 0
                         : ops.fstatat(out->dirFd, out->base, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                               S_ISREG(now.st_mode);
  if (found) out->mode = keptMode(now.st_mode, out->mode);
}

}  // namespace kaltor
