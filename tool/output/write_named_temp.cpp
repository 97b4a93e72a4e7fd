// SPDX-License-Identifier: MIT
// Writing through a named temporary file beside the output, where the file
// system has no O_TMPFILE or /proc cannot link it: renamed over the output at
// commit, removed at an abort or a catchable signal.
#include <fcntl.h>

#include <cerrno>

#include "tool/output/commit_steps.h"
#include "tool/output/output_way.h"
#include "tool/output/temp_cleanup.h"
#include "tool/output/temp_name.h"

namespace kaltor {

namespace {

bool openNamedTemp(OutputFile* out, int, mode_t mode, const FileOps& ops) {
  const int fd = createUnderTempName(out, ops, mode);
  if (fd < 0) return false;
  const int moved = keepAboveStdio(ops, fd);
  if (moved < 0) {
    const int error = errno;
    dropTempFile(out, ops, false);
    errno = error;
    return false;
  }
  out->fd = moved;
  return true;
}

IoOutcome commitNamedTemp(OutputFile* out, const FileOps& ops) {
  int error = tempFileReady(ops, *out);
  // The descriptor is gone either way.
  if (ops.close(out->fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    dropTempFile(out, ops, false);
    return {error};
  }
  // Signals stay held from the rename until the handler forgets the name, so a
  // signal in between cannot remove the file that is now the output. A new
  // name is not put over a file that appeared meanwhile.
  {
    const CleanupSignalsHeld held;
    if (out->replacing) {
      error = ops.renameat(out->dirFd, out->tempName, out->dirFd, out->base, 0) == 0 ? 0 : errno;
    } else {
      error = renameNoReplace(ops, out->dirFd, out->tempName, out->base);
    }
    dropTempFile(out, ops, error == 0);
  }
  if (error != 0) return {error};
  syncDirectory(ops, out->dirFd);
  return {0};
}

}  // namespace

const OutputWay kWriteNamedTemp = {openNamedTemp, commitNamedTemp, abandonTempFile,
                                   takesEveryStream, leaveStream};

}  // namespace kaltor
