// SPDX-License-Identifier: MIT
#include "tool/output/made_output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool/output/commit_steps.h"
#include "tool/output/temp_name.h"

namespace kaltor {

namespace {

// Where linkat takes the unnamed file `fd` from, the way `by` says: the
// descriptor itself, or its /proc name.
struct LinkSource {
  int dir;
  const char* name;
  int flags;
  char proc[32];
};

void sourceOf(int fd, LinkBy by, LinkSource* src) {
  if (by == LinkBy::kDescriptor) {
    *src = {fd, "", AT_EMPTY_PATH, {}};
    return;
  }
  procNameOf(fd, src->proc);
  src->dir = AT_FDCWD;
  src->name = src->proc;
  src->flags = AT_SYMLINK_FOLLOW;
}

// Links the unnamed `fd` as `name` in `dirFd` the way `by` says; 0 or errno.
int linkUnnamed(const FileOps& ops, int fd, LinkBy by, int dirFd, const char* name) {
  LinkSource src;
  sourceOf(fd, by, &src);
  return ops.linkat(src.dir, src.name, dirFd, name, src.flags) == 0 ? 0 : errno;
}

// The unnamed file `out->fd` under a temporary name, linked the way `by` says.
bool linkUnderTemp(OutputFile* out, LinkBy by, const FileOps& ops) {
  LinkSource src;
  sourceOf(out->fd, by, &src);
  return linkUnderTempName(out, ops, src.dir, src.name, src.flags);
}

// How the unnamed files of the call can be linked, found on a file of its
// own beside `out` (an unnamed file once linked and unlinked again cannot be
// linked a second time), under a temporary name removed again at once.
LinkBy findLinkWay(const OutputFile& out, const FileOps& ops) {
  OutputFile probe = out;
  probe.fd = ops.openat(out.dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (probe.fd < 0) return procShows(ops, out.fd) ? LinkBy::kProc : LinkBy::kNone;
  LinkBy by = LinkBy::kDescriptor;
  if (linkUnderTemp(&probe, LinkBy::kDescriptor, ops)) {
    dropTempFile(&probe, ops, false);
  } else {
    by = procShows(ops, out.fd) ? LinkBy::kProc : LinkBy::kNone;
  }
  ops.close(probe.fd);
  return by;
}

bool openUnnamed(OutputFile* out, mode_t mode, MadeLinks* links, const FileOps& ops) {
  if (links->by == LinkBy::kNone) return false;
  const int fd =
      keepAboveStdio(ops, ops.openat(out->dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777));
  if (fd < 0) return false;
  out->fd = fd;
  if (links->by == LinkBy::kUnknown) links->by = findLinkWay(*out, ops);
  if (links->by != LinkBy::kNone) {
    out->way = &kWriteUnnamedTemp;
    return true;
  }
  ops.close(fd);
  out->fd = -1;
  return false;
}

bool openNamed(OutputFile* out, const FileOps& ops) {
  if (!kWriteNamedTemp.open(out, -1, S_IRUSR | S_IWUSR, ops)) return false;
  out->way = &kWriteNamedTemp;
  return true;
}

}  // namespace

bool openMadeOutput(OutputFile* out, int dirFd, const char* base, mode_t mode, bool placeOver,
                    MadeLinks* links, const FileOps& ops, bool mayName) {
  *out = OutputFile{};
  if (std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
    errno = EISDIR;
    return false;
  }
  const std::size_t length = std::strlen(base);
  if (length > NAME_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  out->dirFd = dirFd;
  out->made = true;
  std::memcpy(out->base, base, length + 1);
  out->regular = true;
  out->placeOver = placeOver;
  const bool made = openUnnamed(out, mode, links, ops) || (mayName && openNamed(out, ops));
  if (!made) {
    const int error = mayName ? errno : EAGAIN;
    *out = OutputFile{};
    errno = error;
    return false;
  }
  return true;
}

int placeMadeOutput(OutputFile* out, const MadeLinks& links, const FileOps& ops) {
  int error = 0;
  const bool unnamed = out->way == &kWriteUnnamedTemp;
  if (unnamed && !out->placeOver) {
    error = linkUnnamed(ops, out->fd, links.by, out->dirFd, out->base);
  } else if (unnamed && !linkUnderTemp(out, links.by, ops)) {
    error = errno;
  } else if (out->placeOver) {
    // Over a file, a link or a FIFO alike; a folder there fails (EISDIR).
    error = ops.renameat(out->dirFd, out->tempName, out->dirFd, out->base, 0) == 0 ? 0 : errno;
  } else {
    error = renameNoReplace(ops, out->dirFd, out->tempName, out->base);
  }
  if (ops.close(out->fd) != 0 && error == 0) {
    error = errno;
    // Ours: made by the link just now (a rename over an old file has
    // nothing to go back to).
    if (!out->placeOver) (void)ops.unlinkat(out->dirFd, out->base, 0);
  }
  out->fd = -1;
  // An unnamed file linked straight to its name had no other name to forget.
  if (out->tempName[0] != '\0') dropTempFile(out, ops, error == 0);
  out->way = &kWriteDirect;
  return error;
}

}  // namespace kaltor
