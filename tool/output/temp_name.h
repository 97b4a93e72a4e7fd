// SPDX-License-Identifier: MIT
// The names of temporary files beside the output: ".<base>.XXXXXX", made
// exclusively, armed for removal at a signal before any signal can see them,
// and removed or forgotten again.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include "tool/io/file_ops.h"
#include "tool/output/output_way.h"

namespace kaltor {

// Creates a new file (O_EXCL, opened `access`: read-write unless asked
// otherwise, since a copy into a kept inode reads it back; with `mode` less the
// umask) under a temporary name in out->dirFd, kept in out->tempName. Returns
// its descriptor, or -1 with errno and out->tempName empty.
int createUnderTempName(OutputFile* out, const FileOps& ops, mode_t mode, int access = O_RDWR);

// Links `from` in `fromDir`, as linkat(2) with `flags` takes it (the unnamed
// file /proc shows, or the descriptor itself with AT_EMPTY_PATH), to a
// temporary name in out->dirFd, kept in out->tempName. Returns false, errno
// set and out->tempName empty, when no name could be made.
bool linkUnderTempName(OutputFile* out, const FileOps& ops, int fromDir, const char* from,
                       int flags);

// The name under which /proc gives the unnamed file `fd` to linkat
// (AT_SYMLINK_FOLLOW); linking it by AT_EMPTY_PATH instead needs
// CAP_DAC_READ_SEARCH before Linux 6.10, or the file's own opener after.
void procNameOf(int fd, char (&name)[32]);

// True when /proc/self/fd shows the unnamed file `fd` as itself (not a /proc
// of another namespace, nor none), so that it can be linked through it.
bool procShows(const FileOps& ops, int fd);

// Removes the temporary file (unless `renamed`: it now is the output) and
// forgets it, with the cleanup signals held.
void dropTempFile(OutputFile* out, const FileOps& ops, bool renamed);

// The abort of both temporary ways: closes out->fd, when open, and removes the
// file.
void abandonTempFile(OutputFile* out, const FileOps& ops);

}  // namespace kaltor
