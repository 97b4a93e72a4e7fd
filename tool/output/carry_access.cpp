// SPDX-License-Identifier: MIT
#include "tool/output/carry_access.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>

namespace kaltor {

const char kAccessAclName[] = "system.posix_acl_access";

namespace {

// 4 bytes of header and 8 per entry: room for 500 entries; a larger ACL is
// written in place rather than cut.
constexpr std::size_t kAclBytes = 4096;

}  // namespace

AclCopy copyAccessAcl(const FileOps& ops, int fd, int fromFd) {
  unsigned char acl[kAclBytes];
  const ssize_t n = ops.fgetxattr(fromFd, kAccessAclName, acl, sizeof acl);
  if (n >= 0) {
    return ops.fsetxattr(fd, kAccessAclName, acl, static_cast<std::size_t>(n), 0) == 0
               ? AclCopy::kCopied
               : AclCopy::kFailed;
  }
  return errno == ENODATA || errno == ENOTSUP ? AclCopy::kNone : AclCopy::kFailed;
}

bool dropAccessAcl(const FileOps& ops, int fd) {
  return ops.fremovexattr(fd, kAccessAclName) == 0 || errno == ENODATA || errno == ENOTSUP;
}

bool carryOverAccess(const FileOps& ops, int fd, int oldFd, const struct stat& old) {
  struct stat mine;
  if (ops.fstatat(fd, "", &mine, AT_EMPTY_PATH) != 0) return false;
  // Root keeps both; anyone else keeps the group where they are in it, and no
  // one but root can give a file to another user. chown clears the set-id
  // bits, so the mode comes last.
  if (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) {
    const uid_t uid = mine.st_uid != old.st_uid ? old.st_uid : static_cast<uid_t>(-1);
    const gid_t gid = mine.st_gid != old.st_gid ? old.st_gid : static_cast<gid_t>(-1);
    if (ops.fchown(fd, uid, gid) != 0) return false;
  }
  // With an ACL the group bits of the mode are its mask: the mode alone would
  // widen access. A default ACL of the directory gave the new file an ACL the
  // old one does not have.
  switch (copyAccessAcl(ops, fd, oldFd)) {
    case AclCopy::kCopied:
      break;
    case AclCopy::kNone:
      if (!dropAccessAcl(ops, fd)) return false;
      break;
    case AclCopy::kFailed:
      return false;
  }
  return ops.fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace kaltor
