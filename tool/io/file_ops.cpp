#include "tool/io/file_ops.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kaltor {

namespace {

int openAt(int dirFd, const char* name, int flags, mode_t mode) {
  return ::openat(dirFd, name, flags, mode);
}

// renameat2 only where a flag asks for it: file systems that lack it still
// take a plain rename.
int renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (flags == 0) return ::renameat(fromDir, from, toDir, to);
  return ::renameat2(fromDir, from, toDir, to, flags);
}

int fcntlInt(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }

}  // namespace

const FileOps posixFileOps = {::read,    ::write,     ::fsync,      ::close,       ::ftruncate,
                              ::lseek,   openAt,      ::linkat,     renameAt,      ::unlinkat,
                              ::fstatat, ::statx,     ::readlinkat, fcntlInt,      ::fchown,
                              ::fchmod,  ::fgetxattr, ::fsetxattr,  ::fremovexattr};

int keepAboveStdio(const FileOps& ops, int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ops.fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ops.close(fd);
  return moved;
}

bool isOpenFile(const FileOps& ops, int fd, const struct stat& st) {
  struct stat other;
  return fd >= 0 && ops.fstatat(fd, "", &other, AT_EMPTY_PATH) == 0 && other.st_dev == st.st_dev &&
         other.st_ino == st.st_ino;
}

bool sameOpenFile(const FileOps& ops, int a, int b) {
  struct stat sa;
  return a >= 0 && ops.fstatat(a, "", &sa, AT_EMPTY_PATH) == 0 && isOpenFile(ops, b, sa);
}

std::optional<ssize_t> readFullUnlessStopped(const FileOps& ops, int fd, void* buf,
                                             std::size_t count, int stopFd) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t got = 0;
  while (got < count) {
    if (stopFd >= 0) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
      if ((fds[1].revents & POLLIN) != 0) return std::nullopt;
    }
    ssize_t n = ops.read(fd, p + got, count - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Never stopped: no stop descriptor.
ssize_t readFull(const FileOps& ops, int fd, void* buf, std::size_t count) {
  return readFullUnlessStopped(ops, fd, buf, count, -1).value_or(-1);
}

bool writeAll(const FileOps& ops, int fd, const void* buf, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(buf);
  while (count > 0) {
    ssize_t n = ops.write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;  // no progress: treat as a failure rather than spin
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace kaltor
