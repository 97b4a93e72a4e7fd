// SPDX-License-Identifier: MIT
// Writing an existing file in place, where no replacement can be put beside it
// with the same access: from offset 0 without emptying it first (its old
// content stays whole until the first write), cut to the length written at
// commit.
#include <unistd.h>

#include <cerrno>

#include "tool/output/commit_steps.h"
#include "tool/output/output_way.h"

namespace kaltor {

namespace {

bool openInPlace(OutputFile* out, int fd, mode_t, const FileOps&) {
  out->fd = fd;
  return true;
}

IoOutcome commitInPlace(OutputFile* out, const FileOps& ops) {
  const off_t written = ops.lseek(out->fd, 0, SEEK_CUR);
  int error = written < 0 || ops.ftruncate(out->fd, written) != 0 ? errno : 0;
  if (error == 0) error = syncFailed(ops, out->fd, true);
  if (ops.close(out->fd) != 0 && error == 0) error = errno;
  return {error};
}

void abortInPlace(OutputFile* out, const FileOps& ops) {
  if (out->fd >= 0) ops.close(out->fd);
}

}  // namespace

// A stream's late failure could not be undone: the old content would be lost.
const OutputWay kWriteInPlace = {openInPlace, commitInPlace, abortInPlace, takesNoStream,
                                 leaveStream};

}  // namespace kaltor
