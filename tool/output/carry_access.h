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

// The name under which the kernel keeps a file's POSIX ACL.
extern const char kAccessAclName[];

enum class AclCopy { kCopied, kNone, kFailed };

// Gives `fd` the POSIX ACL of the file open as `fromFd` (one fgetxattr, and
// one fsetxattr when there is one): kNone where `fromFd` has none (or its file
// system keeps none), kFailed where it cannot be read (an ACL over 500
// entries too) or set.
AclCopy copyAccessAcl(const FileOps& ops, int fd, int fromFd);

// Removes the POSIX ACL of `fd`, one it inherited from its directory's
// default ACL; true when it has none afterwards.
bool dropAccessAcl(const FileOps& ops, int fd);

}  // namespace kaltor
