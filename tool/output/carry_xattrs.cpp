// SPDX-License-Identifier: MIT
#include "tool/output/carry_xattrs.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kaltor {

namespace {

// A list of names, not of exceptions, so that a namespace the kernel adds
// later is left behind rather than carried over unexamined.
bool carried(const char* name) {
  return std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "trusted.", 8) == 0 ||
         std::strcmp(name, "security.selinux") == 0;
}

}  // namespace

bool listsCarriedXattr(const char* names, std::size_t length) {
  for (std::size_t at = 0; at < length; at += std::strlen(names + at) + 1) {
    if (carried(names + at)) return true;
  }
  return false;
}

void carryListedXattrs(const FileOps& ops, int fd, int oldFd, const char* names, std::size_t length,
                       char* value) {
  for (std::size_t at = 0; at < length; at += std::strlen(names + at) + 1) {
    const char* name = names + at;
    if (!carried(name)) continue;
    const ssize_t size = ops.fgetxattr(oldFd, name, value, kXattrValueBytes);
    if (size >= 0) (void)ops.fsetxattr(fd, name, value, static_cast<std::size_t>(size), 0);
  }
}

void carryOverXattrs(const FileOps& ops, int fd, int oldFd) {
  const ssize_t listed = ops.flistxattr(oldFd, nullptr, 0);
  if (listed <= 0) return;
  const auto listBytes = static_cast<std::size_t>(listed);
  // Up to 128 KiB: off the stack, which a run may have kept small; malloc's,
  // so that the tool needs no C++ runtime.
  const std::unique_ptr<char, void (*)(void*)> buffer(
      static_cast<char*>(std::malloc(listBytes + kXattrValueBytes)), std::free);
  if (!buffer) return;
  char* names = buffer.get();
  char* value = names + listBytes;
  // ERANGE: a name was added since the size was asked; the file is left as it is.
  const ssize_t n = ops.flistxattr(oldFd, names, listBytes);
  if (n <= 0 || names[n - 1] != '\0') return;
  carryListedXattrs(ops, fd, oldFd, names, static_cast<std::size_t>(n), value);
}

}  // namespace kaltor
