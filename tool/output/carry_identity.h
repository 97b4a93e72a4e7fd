// SPDX-License-Identifier: MIT
// A new output taking its input's identity, as gzip and zstd give theirs:
// owner, group, permission bits and times, and beyond them the input's ACL and
// the extended attributes a replacement carries (carry_xattrs.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "tool/io/file_ops.h"

namespace kaltor {

// What the file system gave a file just made (O_TMPFILE, or a named temporary
// file made 0600), so that the carry skips the calls that would change
// nothing: the owner and group it got (the caller's euid; the folder's group
// under a set-group-ID folder, else the caller's egid) and its permission
// bits. `aclFromFolder` is false only where the caller knows that the folder
// has no default ACL (an fgetxattr of system.posix_acl_default on the folder
// failing with ENODATA or ENOTSUP, once per folder); a file made under one has
// an ACL of its own, and permission bits the umask did not make.
struct MadeFile {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool aclFromFolder = true;
};

// Gives the new file `fd` (no name yet, or a private temporary name) the
// identity of the input open as `inFd`, whose stat `st` was made before its
// read: the owner where the caller may (euid 0), the group where the caller
// may (else the group and other permission bits are cleared), the 0777
// permission bits (never set-user-ID, set-group-ID or sticky), chown before
// chmod; the input's POSIX ACL (or none: one from the folder is removed) and
// the extended attributes carryOverXattrs carries, with its exclusions. Where
// the input's ACL cannot be carried (or the folder's not removed), the group
// and other bits are cleared, so that the output is never readable by more
// users than the input. Then the access and modification times of `st`.
// Called after the last write of the data (a write changes the times) and
// before the file gets its name.
//
// Returns 0, or the errno of a chmod that was to narrow the file (its bits
// as made wider than the input's, an ACL carried or one from the folder to
// bound) and failed: the output may then be more open than its input, and the
// caller drops it and keeps the input. A refused chown, ACL or attribute, and
// times not set, leave the output no more open than the input: not failures.
//
// Its system calls, every one through `ops`: one flistxattr on the input and
// one futimens where the input has no extended attributes, its ids and bits
// are those of `made`, and `aclFromFolder` is false; then one each for a
// fchown where the ids differ (two as root where the owner is refused), a
// fremovexattr where the folder may have given an ACL, a fchmod where the
// bits differ, the input has an ACL or the folder may have given one, an
// fgetxattr and an fsetxattr for the ACL and for each attribute carried (an
// SELinux label is one), and, for names over 1 KiB in all, two more
// flistxattr and an fgetxattr that asks for the ACL by name.
int carryIdentity(const FileOps& ops, int fd, int inFd, const struct stat& st,
                  const MadeFile& made);

}  // namespace kaltor
