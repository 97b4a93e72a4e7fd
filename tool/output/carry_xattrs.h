// SPDX-License-Identifier: MIT
// The extended attributes a replacement takes over from the file it replaces:
// those that describe the file (a backup tool's or a desktop search's marks,
// its security label), not those that grant or vouch for its old content.
#pragma once

#include <cstddef>

#include "tool/io/file_ops.h"

namespace kaltor {

// Gives the file `fd` the extended attributes of the file open as `oldFd`
// that new content may have: every `user.*`, and `trusted.*` and
// `security.selinux` where the kernel lets this process read and set them.
// Never `security.capability`, `security.ima` or `security.evm` (a shell's
// write into the file drops a capability, and a measurement or signature was
// made of the old bytes), nor `system.*` (the ACL is carryOverAccess's). An
// attribute the kernel will not list, read or set is skipped, silently; so are
// all of them should memory for the list not be had. Every call goes through `ops`.
void carryOverXattrs(const FileOps& ops, int fd, int oldFd);

// XATTR_SIZE_MAX: no value is longer.
constexpr std::size_t kXattrValueBytes = 65536;

// True when the `length` bytes of names at `names` (as flistxattr gives them,
// each ending in '\0') hold one that carryOverXattrs carries.
bool listsCarriedXattr(const char* names, std::size_t length);

// carryOverXattrs for the names already listed at `names`, each value read
// into the kXattrValueBytes at `value`: one fgetxattr and one fsetxattr per
// name carried.
void carryListedXattrs(const FileOps& ops, int fd, int oldFd, const char* names, std::size_t length,
                       char* value);

}  // namespace kaltor
