// SPDX-License-Identifier: MIT
// Writing through an unnamed temporary file (O_TMPFILE) in the output's
// directory: no ending of the process can leave it behind. Linked into place
// at commit through its /proc/self/fd name.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "tool/output/commit_steps.h"
#include "tool/output/output_way.h"
#include "tool/output/temp_cleanup.h"
#include "tool/output/temp_name.h"

namespace kaltor {

namespace {

// Open for reading too, which a copy into a kept inode needs.
bool openUnnamedTemp(OutputFile* out, int, mode_t mode, const FileOps& ops) {
  const int fd =
      keepAboveStdio(ops, ops.openat(out->dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (fd < 0) return false;
  if (!procShows(ops, fd)) {
    ops.close(fd);
    return false;
  }
  // Nothing to remove; armed all the same, so that a signal meets every
  // temporary file the same way.
  {
    const CleanupSignalsHeld held;
    out->tempName[0] = '\0';
    (void)armTempCleanup(out->dirFd, out->tempName);
  }
  out->fd = fd;
  return true;
}

// A new output is linked into place directly (failing, not replacing, should a
// file have appeared under the name meanwhile); an old one is replaced by
// linking a temporary name and renaming that over it, with the signals held
// throughout, so only SIGKILL or a power loss between the two can leave the
// complete temporary name.
IoOutcome commitUnnamedTemp(OutputFile* out, const FileOps& ops) {
  int error = tempFileReady(ops, *out);
  if (error != 0) {
    ops.close(out->fd);
    dropTempFile(out, ops, false);
    return {error};
  }
  char proc[32];
  procNameOf(out->fd, proc);
  {
    const CleanupSignalsHeld held;
    if (!out->replacing) {
      if (ops.linkat(AT_FDCWD, proc, out->dirFd, out->base, AT_SYMLINK_FOLLOW) != 0) error = errno;
      if (ops.close(out->fd) != 0 && error == 0) {
        error = errno;
        (void)ops.unlinkat(out->dirFd, out->base, 0);  // ours: made by the linkat just now
      }
    } else {
      if (!linkUnderTempName(out, ops, AT_FDCWD, proc, AT_SYMLINK_FOLLOW)) error = errno;
      if (ops.close(out->fd) != 0 && error == 0) error = errno;
      if (error == 0 && ops.renameat(out->dirFd, out->tempName, out->dirFd, out->base, 0) != 0) {
        error = errno;
      }
    }
    dropTempFile(out, ops, error == 0);
  }
  if (error != 0) return {error};
  syncDirectory(ops, out->dirFd);
  return {0};
}

}  // namespace

const OutputWay kWriteUnnamedTemp = {openUnnamedTemp, commitUnnamedTemp, abandonTempFile,
                                     takesEveryStream, leaveStream};

}  // namespace kaltor
