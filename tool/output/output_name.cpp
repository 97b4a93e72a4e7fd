// SPDX-License-Identifier: MIT
#include "tool/output/output_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "tool/io/file_ops.h"

namespace kaltor {

namespace {

// As many hops as the kernel follows before it gives ELOOP.
constexpr int kMaxLinks = 40;

int digitsValue(const char* s) {
  if (*s == '\0') return -1;
  long long value = 0;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return -1;
    value = value * 10 + (*s - '0');
    if (value > INT_MAX) return -1;
  }
  return static_cast<int>(value);
}

// A directory is opened for reading where it may be, so that commit can sync
// it; a directory that may only be searched still serves as the base of the
// *at calls.
int openDirectory(const FileOps& ops, int at, const char* text, std::size_t length) {
  char dir[PATH_MAX];
  if (length >= sizeof dir) return -1;
  if (length == 0) {
    dir[0] = '.';
    dir[1] = '\0';
  } else {
    std::memcpy(dir, text, length);
    dir[length] = '\0';
  }
  int fd = ops.openat(at, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0 && errno == EACCES) fd = ops.openat(at, dir, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  return keepAboveStdio(ops, fd);
}

// Moves `name` to the directory part of `text` (relative to `at`) and takes
// its last component as the base. A text ending in '/' or in "." or ".."
// names a directory, which no output can be.
bool enterDirectoryOf(const FileOps& ops, int at, const char* text, OutputName* name) {
  const std::size_t length = std::strlen(text);
  if (length == 0 || text[length - 1] == '/') return false;
  const char* slash = std::strrchr(text, '/');
  const std::size_t dirLength = slash == nullptr ? 0 : static_cast<std::size_t>(slash - text) + 1;
  const char* base = text + dirLength;
  const std::size_t baseLength = length - dirLength;
  if (baseLength > NAME_MAX || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
    return false;
  }
  const int dir = openDirectory(ops, at, text, dirLength);
  if (dir < 0) return false;
  if (name->dirFd >= 0) ops.close(name->dirFd);
  name->dirFd = dir;
  std::memcpy(name->base, base, baseLength + 1);
  return true;
}

// A file mounted over another (as containers mount /etc/hosts) cannot be
// renamed over; statx says so, where comparing devices cannot (a bind mount
// within one file system keeps st_dev).
bool isMountRoot(const FileOps& ops, int fd) {
  struct statx stx;
  if (ops.statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) != 0) {
    return false;
  }
  return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool refuse(const FileOps& ops, OutputName* name) {
  releaseOutputName(name, ops);
  return false;
}

// Follows the links in name->base, one by one, to learn the directory and the
// name of the file the kernel found (`found`, null when it found none).
bool followLinks(const FileOps& ops, OutputName* name, const struct stat* found) {
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat here;
    if (ops.fstatat(name->dirFd, name->base, &here, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || found != nullptr) return refuse(ops, name);
      name->kind = NameKind::kNew;
      return true;
    }
    if (!S_ISLNK(here.st_mode)) {
      if (found == nullptr || here.st_dev != found->st_dev || here.st_ino != found->st_ino ||
          S_ISDIR(here.st_mode)) {
        if (S_ISDIR(here.st_mode)) errno = EISDIR;  // what a shell's `>` reports
        return refuse(ops, name);
      }
      name->st = *found;
      name->kind = S_ISREG(found->st_mode) ? NameKind::kRegular : NameKind::kOther;
      return true;
    }
    char link[PATH_MAX];
    const ssize_t n = ops.readlinkat(name->dirFd, name->base, link, sizeof link);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof link)) return refuse(ops, name);
    link[n] = '\0';
    const int linked = descriptorOfName(link);
    if (linked >= 0) {
      releaseOutputName(name, ops);
      name->kind = NameKind::kDescriptor;
      name->descriptor = linked;
      return true;
    }
    if (!enterDirectoryOf(ops, name->dirFd, link, name)) return refuse(ops, name);
  }
  return refuse(ops, name);
}

}  // namespace

int descriptorOfName(const char* text) {
  if (std::strcmp(text, "/dev/stdout") == 0) return 1;
  if (std::strcmp(text, "/dev/stderr") == 0) return 2;
  // The process's own entry in /proc by its number is /proc/self too.
  char ownFds[32];
  std::snprintf(ownFds, sizeof ownFds, "/proc/%d/fd/", static_cast<int>(getpid()));
  for (const char* prefix :
       {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", static_cast<const char*>(ownFds)}) {
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) == 0) return digitsValue(text + n);
  }
  return -1;
}

bool resolveOutputName(const char* path, OutputName* name, const FileOps& ops) {
  std::memset(name, 0, sizeof *name);
  name->kind = NameKind::kNew;
  name->descriptor = -1;
  name->dirFd = -1;
  if (path[0] == '\0') return false;
  const int descriptor = descriptorOfName(path);
  if (descriptor >= 0) {
    name->kind = NameKind::kDescriptor;
    name->descriptor = descriptor;
    return true;
  }
  if (!enterDirectoryOf(ops, AT_FDCWD, path, name)) return refuse(ops, name);

  // The kernel's own look-up, every link followed with its checks. ENOENT is a
  // new name or a dangling link, which a creating open would follow too.
  const int found = ops.openat(name->dirFd, name->base, O_PATH | O_CLOEXEC, 0);
  const bool exists = found >= 0;
  if (!exists && errno != ENOENT) return refuse(ops, name);
  struct stat st;
  if (exists) {
    const bool known = ops.fstatat(found, "", &st, AT_EMPTY_PATH) == 0;
    name->mountRoot = known && isMountRoot(ops, found);
    ops.close(found);
    if (!known) return refuse(ops, name);
  }

  return followLinks(ops, name, exists ? &st : nullptr);
}

void releaseOutputName(OutputName* name, const FileOps& ops) {
  if (name->dirFd >= 0) ops.close(name->dirFd);
  name->dirFd = -1;
}

}  // namespace kaltor
