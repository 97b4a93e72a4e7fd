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

// The mode an output is given at the commit: its permission bits as `now`
// (the old file's mode read again), and of its set-id bits those that
// `before` (the mode when the run began) had too: a chmod during the run is
// kept, and a write clears nothing that it would give back.
mode_t keptMode(mode_t now, mode_t before);

// Syncs the directory after a rename or link. Not reported: a failure here
// cannot cost the old or the new content, only which of the two a crash leaves.
void syncDirectory(const FileOps& ops, int dirFd);

// Reads the old file's mode again at the commit, through out->oldFd while it
// is open, else by its name, and keeps in out->mode what keptMode makes of it;
// out->mode stays the mode found at the start where the old file is gone.
// Nothing for a new name or a kept inode (which reads its own).
void rereadOldMode(OutputFile* out, const FileOps& ops);

// Gives a replacement out.mode (rereadOldMode's) once more; 0, or fchmod's
// errno when that fails. Nothing for a new name.
int modeFailed(const FileOps& ops, const OutputFile& out);

// A temporary file's steps before it is put in place: its mode (modeFailed),
// then its sync; 0, or the errno of the step that failed.
int tempFileReady(const FileOps& ops, const OutputFile& out);

// Renames `from` to `to`, both in `dirFd`, unless `to` exists (EEXIST then,
// whatever it is: a file, a link, a FIFO); where the file system takes no
// renameat2 flags, a link and an unlink do the same. 0, or the errno.
int renameNoReplace(const FileOps& ops, int dirFd, const char* from, const char* to);

}  // namespace kaltor
