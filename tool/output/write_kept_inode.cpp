// SPDX-License-Identifier: MIT
// Writing an existing output that has more than one name: through a temporary
// file (unnamed where the file system allows, else named) made whole first,
// then copied into the output's own inode at commit (kept_inode_copy.h), so
// that every name sees the new content.
#include <algorithm>
#include <cerrno>

#include "tool/output/kept_inode_copy.h"
#include "tool/output/output_way.h"
#include "tool/output/temp_cleanup.h"
#include "tool/output/temp_name.h"

namespace kaltor {

namespace {

// `fd` is the existing output, open for writing; it keeps its own access, so
// nothing is carried over to the temporary file.
bool openKeptInode(OutputFile* out, int fd, mode_t mode, const FileOps& ops) {
  if (!std::ranges::any_of(kTempWays,
                           [&](const OutputWay* way) { return way->open(out, -1, mode, ops); })) {
    return false;
  }
  out->keptFd = fd;
  return true;
}

// The signals stay held throughout: a signal that ended the process half-way
// would leave the mix a failure there does; held, it ends the process once
// the output is whole.
IoOutcome commitKeptInode(OutputFile* out, const FileOps& ops) {
  const CleanupSignalsHeld held;
  IoOutcome outcome = copyIntoKeptInode(ops, out->fd, out->keptFd);
  if (ops.close(out->keptFd) != 0 && outcome.error == 0) outcome.error = errno;
  out->keptFd = -1;
  ops.close(out->fd);
  dropTempFile(out, ops, false);
  return outcome;
}

void abortKeptInode(OutputFile* out, const FileOps& ops) {
  if (out->keptFd >= 0) ops.close(out->keptFd);
  out->keptFd = -1;
  abandonTempFile(out, ops);
}

}  // namespace

// The output is touched only once the stream has ended well.
const OutputWay kWriteKeptInode = {openKeptInode, commitKeptInode, abortKeptInode, takesEveryStream,
                                   leaveStream};

}  // namespace kaltor
