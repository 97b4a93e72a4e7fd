// SPDX-License-Identifier: MIT
#include "tool/output/carry_identity.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tool/output/carry_access.h"
#include "tool/output/carry_xattrs.h"

namespace kaltor {

namespace {

constexpr mode_t kOwnerOnly = S_IRWXU;

// Names of most files fit: one call tells that there is nothing to carry.
constexpr std::size_t kNamesOnStack = 1024;

bool lists(const char* names, std::size_t length, const char* wanted) {
  for (std::size_t at = 0; at < length; at += std::strlen(names + at) + 1) {
    if (std::strcmp(names + at, wanted) == 0) return true;
  }
  return false;
}

// The owner only where the caller may give files away; a group refused
// leaves the caller's, whose members the input's bits were not meant for.
// False when the group could not be carried.
bool carryIds(const FileOps& ops, int fd, const struct stat& st, const MadeFile& made) {
  const auto none = static_cast<uid_t>(-1);
  const auto noGroup = static_cast<gid_t>(-1);
  const uid_t uid = made.uid == 0 && st.st_uid != made.uid ? st.st_uid : none;
  const gid_t gid = st.st_gid != made.gid ? st.st_gid : noGroup;
  if (uid == none && gid == noGroup) return true;
  if (ops.fchown(fd, uid, gid) == 0) return true;
  if (gid == noGroup) return true;
  return uid != none && ops.fchown(fd, none, gid) == 0;
}

// The ACL and attributes named in the input's list; the ACL's outcome.
AclCopy carryNamed(const FileOps& ops, int fd, int inFd) {
  char names[kNamesOnStack];
  const ssize_t listed = ops.flistxattr(inFd, names, sizeof names);
  if (listed == 0 || (listed < 0 && errno == ENOTSUP)) return AclCopy::kNone;
  if (listed < 0 || names[listed - 1] != '\0') {
    // A longer list (ERANGE), or one not had: the ACL asked for by name.
    const AclCopy acl = copyAccessAcl(ops, fd, inFd);
    carryOverXattrs(ops, fd, inFd);
    return acl;
  }
  const auto length = static_cast<std::size_t>(listed);
  const AclCopy acl =
      lists(names, length, kAccessAclName) ? copyAccessAcl(ops, fd, inFd) : AclCopy::kNone;
  if (listsCarriedXattr(names, length)) {
    const std::unique_ptr<char, void (*)(void*)> value(
        static_cast<char*>(std::malloc(kXattrValueBytes)), std::free);
    if (value) carryListedXattrs(ops, fd, inFd, names, length, value.get());
  }
  return acl;
}

}  // namespace

int carryIdentity(const FileOps& ops, int fd, int inFd, const struct stat& st,
                  const MadeFile& made) {
  mode_t mode = st.st_mode & 0777;
  if (!carryIds(ops, fd, st, made)) mode &= kOwnerOnly;
  // With an ACL the group bits are its mask, so the chmod after it bounds
  // every named entry as well.
  const AclCopy acl = carryNamed(ops, fd, inFd);
  if (acl == AclCopy::kFailed) mode &= kOwnerOnly;
  if (acl == AclCopy::kNone && made.aclFromFolder && !dropAccessAcl(ops, fd)) mode &= kOwnerOnly;
  const bool aclSet = acl != AclCopy::kNone || made.aclFromFolder;
  if (aclSet || (made.mode & 07777) != mode) {
    if (ops.fchmod(fd, mode) != 0) {
      const int error = errno;
      if (aclSet || (made.mode & 07777 & ~mode) != 0) return error;
    }
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)ops.futimens(fd, times);
  return 0;
}

}  // namespace kaltor
