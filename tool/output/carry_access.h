// SPDX-License-Identifier: MIT
// Carrying the old file's access over to the file that replaces it.
#pragma once

#include <sys/stat.h>

#include "tool/io/file_ops.h"

namespace kaltor {

// Gives the file `fd` the owner, group, POSIX ACL and mode of `old` (open as
// `oldFd`), and removes an ACL it inherited from the directory where `old` has
// none, so that exactly the old file's readers may read it. Returns false
// where the kernel does not allow one of these (another user's file, a group
// the user is not in, an ACL too large or refused). Every step goes through `ops`.
bool carryOverAccess(const FileOps& ops, int fd, int oldFd, const struct stat& old);

}  // namespace kaltor
