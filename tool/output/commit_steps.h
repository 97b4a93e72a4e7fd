// SPDX-License-Identifier: MIT
// Steps the ways' commits share: syncing the bytes, the directory and the mode.
#pragma once

#include "tool/io/file_ops.h"
#include "tool/output/output_way.h"

namespace kaltor {

// Syncs `fd`; 0, or fsync's errno when that fails. Every failure counts for
// a `regular` file; a pipe, terminal or device that cannot sync (EINVAL,
// ENOTSUP, EROFS) has lost nothing, so that is no failure there.
int syncFailed(const FileOps& ops, int fd, bool regular);

// Syncs the directory after a rename or link. Not reported: a failure here
// cannot cost the old or the new content, only which of the two a crash leaves.
void syncDirectory(const FileOps& ops, int dirFd);

// Gives a replacement the old file's mode once more; 0, or fchmod's errno
// when that fails. Nothing for a new name.
int modeFailed(const FileOps& ops, const OutputFile& out);

}  // namespace kaltor
