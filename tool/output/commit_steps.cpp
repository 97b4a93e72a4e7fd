// SPDX-License-Identifier: MIT
#include "tool/output/commit_steps.h"

#include <cerrno>

namespace kaltor {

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

}  // namespace kaltor
