// SPDX-License-Identifier: MIT
#include "tool/output/carry_access.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>

namespace kaltor {

namespace {

const char kAclName[] = "system.posix_acl_access";
// 4 bytes of header and 8 per entry: room for 500 entries; a larger ACL is
// written in place rather than cut.
constexpr std::size_t kAclBytes = 4096;

}  // namespace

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
  unsigned char acl[kAclBytes];
  const ssize_t n = ops.fgetxattr(oldFd, kAclName, acl, sizeof acl);
  if (n >= 0) {
    if (ops.fsetxattr(fd, kAclName, acl, static_cast<std::size_t>(n), 0) != 0) return false;
  } else if (errno == ENODATA || errno == ENOTSUP) {
    if (ops.fremovexattr(fd, kAclName) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
  } else {
    return false;
  }
  return ops.fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace kaltor
