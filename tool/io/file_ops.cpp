// SPDX-License-Identifier: MIT
#include "tool/io/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kaltor {

namespace {

// openat is variadic and so does not fit the table's pointer type; this gives it a fixed
// signature, as fcntlInt does for fcntl.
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

ssize_t copyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset, std::size_t length,
                      unsigned flags) {
  return ::copy_file_range(inFd, inOffset, outFd, outOffset, length, flags);
}

int eventFd(unsigned initval, int flags) { return ::eventfd(initval, flags); }

ssize_t readFolder(int fd, void* buf, std::size_t size) { return ::getdents64(fd, buf, size); }

// kReady says only that a read will not block: it may still return the end of the input or an
// error.
enum class Wait { kReady, kStopped, kFailed };

// Waits in poll(2) until `fd` has bytes, its end or an error to read
// (POLLHUP, POLLERR, POLLNVAL: the read then tells which), or until `stopFd`
// (-1: none) is readable. kFailed leaves poll's errno.
Wait waitForInput(int fd, int stopFd) {
  for (;;) {
    // poll skips an entry whose descriptor is negative and sets its revents to 0, so a stopFd of
    // -1 needs no case of its own.
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    // Looked at first, so that a stop wins even when input is waiting as well.
    if ((fds[1].revents & POLLIN) != 0) return Wait::kStopped;
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0) return Wait::kReady;
  }
}

}  // namespace

bool openOnlyForWriting(const FileOps& ops, int fd) {
  const int flags = ops.fcntl(fd, F_GETFL, 0);
  // The access mode is a field of values, not single bits, so it is masked out and compared whole;
  // a failed F_GETFL (-1) is ruled out before that.
  return flags >= 0 && (flags & O_ACCMODE) == O_WRONLY;
}

// Filled by position, so the order must follow FileOps' fields. Neighbours such as fsync and close
// share a type, and swapping them would still compile.
const FileOps posixFileOps = {
    ::read,       ::write,     ::fsync,       ::close,     ::ftruncate,    ::lseek,      openAt,
    ::linkat,     renameAt,    ::unlinkat,    ::fstatat,   ::statx,        ::readlinkat, fcntlInt,
    ::fchown,     ::fchmod,    ::fgetxattr,   ::fsetxattr, ::fremovexattr, eventFd,      ::sendfile,
    ::flistxattr, ::fallocate, copyFileRange, ::faccessat, ::fstatfs,      ::futimens,   ::syncfs,
    readFolder,   ::pread,     ::mmap,        ::munmap,    ::madvise};

int keepAboveStdio(const FileOps& ops, int fd) {
  if (fd < 0 || fd > 2) return fd;
  // Takes the lowest free descriptor from 3 up. The old one is closed even when this fails, so the
  // caller is left with either the moved descriptor or -1.
  const int moved = ops.fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ops.close(fd);
  return moved;
}

bool isOpenFile(const FileOps& ops, int fd, const struct stat& st) {
  struct stat other;
  // Both numbers are needed, since inode numbers repeat from one file system to another.
  return fd >= 0 && ops.fstatat(fd, "", &other, AT_EMPTY_PATH) == 0 && other.st_dev == st.st_dev &&
         other.st_ino == st.st_ino;
}

bool sameOpenFile(const FileOps& ops, int a, int b) {
  struct stat sa;
  return a >= 0 && ops.fstatat(a, "", &sa, AT_EMPTY_PATH) == 0 && isOpenFile(ops, b, sa);
}

namespace {

// kUnknown keeps hasDiskBehind and keptInMemory from being each other's opposite: for a descriptor
// that cannot be asked, both are false.
enum class Store { kUnknown, kMemory, kDisk };

// Where the file system of `fd`, as `statFs` tells, keeps its files.
Store storeOf(int (*statFs)(int, struct statfs*), int fd) {
  struct statfs fs;
  if (fd < 0 || statFs(fd, &fs) != 0) return Store::kUnknown;
  // Whatever is not tmpfs or ramfs counts as kDisk.
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC ? Store::kMemory : Store::kDisk;
}

}  // namespace

bool hasDiskBehind(int fd) { return storeOf(::fstatfs, fd) == Store::kDisk; }

bool keptInMemory(const FileOps& ops, int fd) { return storeOf(ops.fstatfs, fd) == Store::kMemory; }

std::optional<ssize_t> readFullUnlessStopped(const FileOps& ops, int fd, void* buf,
                                             std::size_t count, int stopFd) {
  auto* p = static_cast<unsigned char*>(buf);
  // With a stop descriptor each read is preceded by a wait, since a blocking read could not be
  // interrupted by it; without one, poll is called only after EAGAIN.
  const bool waitFirst = stopFd >= 0;
  std::size_t got = 0;
  while (got < count) {
    Wait wait = waitFirst ? waitForInput(fd, stopFd) : Wait::kReady;
    // The count is lost here, though `buf` may already hold bytes from earlier reads.
    if (wait == Wait::kStopped) return std::nullopt;
    if (wait == Wait::kFailed) return -errno;
    ssize_t n = ops.read(fd, p + got, count - got);
    // The end of the input leaves the loop with the bytes so far: a short count, or 0, not an
    // error.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
      // A non-blocking descriptor is waited on, as a blocking one would wait
      // in its read; with waitFirst the wait comes round again.
      wait = waitFirst ? Wait::kReady : waitForInput(fd, stopFd);
      if (wait == Wait::kStopped) return std::nullopt;
      if (wait == Wait::kFailed) return -errno;
      continue;
    }
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Never stopped: no stop descriptor.
ssize_t readFull(const FileOps& ops, int fd, void* buf, std::size_t count) {
  // With -1 no wait can report a stop, so the value_or fallback is never taken.
  return readFullUnlessStopped(ops, fd, buf, count, -1).value_or(-EINTR);
}

void widenPipe(const FileOps& ops, int fd) { (void)ops.fcntl(fd, F_SETPIPE_SZ, 1024 * 1024); }

IoOutcome writeAll(const FileOps& ops, int fd, const void* buf, std::size_t count,
                   long long* moved) {
  const auto* p = static_cast<const unsigned char*>(buf);
  while (count > 0) {
    ssize_t n = ops.write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno};
    }
    if (n == 0) return {ENOSPC};  // no progress: a failure rather than a spin
    // Added after each write, so a later failure keeps the count right: if 60 of 100 bytes go out
    // and the next write fails, `*moved` has grown by 60.
    if (moved != nullptr) *moved += n;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return {0};
}

IoOutcome copyThrough(const FileOps& ops, int from, int to, long long length, void* buf,
                      std::size_t bufSize, long long* moved) {
  while (length > 0) {
    // A length of 150 with a buffer of 64 goes in pieces of 64, 64 and 22. bufSize must be above
    // 0, or `length` would never shrink.
    const std::size_t want =
        length < static_cast<long long>(bufSize) ? static_cast<std::size_t>(length) : bufSize;
    const ssize_t got = readFull(ops, from, buf, want);
    if (got < 0) return {static_cast<int>(-got)};
    // readFull comes back short only at the end of the input, so this is a source that ended
    // early; the bytes of this last piece are not written.
    if (got != static_cast<ssize_t>(want)) return {EIO};
    const IoOutcome wrote = writeAll(ops, to, buf, want, moved);
    if (wrote.error != 0) return wrote;
    length -= static_cast<long long>(want);
  }
  return {0};
}

}  // namespace kaltor
