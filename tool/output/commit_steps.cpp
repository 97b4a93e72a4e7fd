// SPDX-License-Identifier: MIT
#include "tool/output/commit_steps.h"

#include <cerrno>

namespace kaltor {

// fsync of a pipe, terminal or character device fails with EINVAL or ENOTSUP
// because there is nothing to sync; EROFS likewise for a device node on a
// read-only mount.
bool syncFailed(const FileOps& ops, int fd, bool regular) {
  if (ops.fsync(fd) == 0) return false;
  if (regular) return true;
  return errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EROFS;
}

// A directory that could only be searched gives EBADF.
void syncDirectory(const FileOps& ops, int dirFd) { (void)ops.fsync(dirFd); }

// A write by a process without CAP_FSETID clears the set-user-ID and
// set-group-ID bits, so the mode is given once more after the last one.
bool modeFailed(const FileOps& ops, const OutputFile& out) {
  return out.replacing && ops.fchmod(out.fd, out.mode) != 0;
}

}  // namespace kaltor
