// SPDX-License-Identifier: MIT
// Writing the output as it is: standard output, a descriptor the process was
// started with (at its own offset, appending where it was opened so, never
// closed), or a device, FIFO or terminal opened by name. Never removed,
// renamed or replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tool/output/commit_steps.h"
#include "tool/output/output_way.h"

namespace kaltor {

namespace {

bool openDirect(OutputFile* out, int fd, mode_t, const FileOps&) {
  out->fd = fd;
  return true;
}

IoOutcome commitDirect(OutputFile* out, const FileOps& ops) {
  int error = syncFailed(ops, out->fd, out->regular);
  if (out->inherited) {
    // Closing a duplicate reports what closing the descriptor would (a deferred
    // write error of a network file system) while it stays open for the
    // message that such a failure prints.
    const int copy = ops.fcntl(out->fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0 && ops.close(copy) != 0 && error == 0) error = errno;
  } else if (ops.close(out->fd) != 0 && error == 0) {
    error = errno;
  }
  return {error};
}

void abortDirect(OutputFile* out, const FileOps& ops) {
  if (out->fd >= 0 && !out->inherited) ops.close(out->fd);
}

// An inherited regular file that is empty (as `>`, or `1<>` on an empty file,
// leaves it), not opened with O_APPEND (where Linux's writes all append) and
// at offset 0: the run then owns the whole file, and a failure is undone by
// cutting it back to nothing. Not a file that holds bytes (`<>`), which that
// cut would lose, nor a pipe, a terminal or a device, which cannot go back to
// offset 0.
bool directTakesStream(const OutputFile& out, const FileOps& ops) {
  if (!out.inherited || !out.regular) return false;
  const int flags = ops.fcntl(out.fd, F_GETFL, 0);
  struct stat st;
  return flags >= 0 && (flags & O_APPEND) == 0 && ops.lseek(out.fd, 0, SEEK_CUR) == 0 &&
         ops.fstatat(out.fd, "", &st, AT_EMPTY_PATH) == 0 && st.st_size == 0;
}

// The file held nothing when the run started: it is left empty rather than
// half-written, and the message lands in it when it is standard output itself.
void undoDirectStream(const OutputFile& out, const FileOps& ops) {
  if (!out.inherited) return;
  (void)ops.ftruncate(out.fd, 0);
  (void)ops.lseek(out.fd, 0, SEEK_SET);
}

}  // namespace

const OutputWay kWriteDirect = {openDirect, commitDirect, abortDirect, directTakesStream,
                                undoDirectStream};

}  // namespace kaltor
