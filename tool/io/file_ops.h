// SPDX-License-Identifier: MIT
// The system calls through which the runs and the output handling move bytes
// and put the output in place. The tool uses the plain POSIX calls; tests and
// fuzz targets substitute their own (an in-memory file, a read that fails
// half-way, a link or rename that fails) to reach failure paths without a full
// disk or a broken device.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace kaltor {

struct FileOps {
  // As read(2): bytes read, 0 at the end of the input, -1 with errno on failure.
  ssize_t (*read)(int fd, void* buf, std::size_t count);
  // As write(2): bytes written (possibly fewer than asked), -1 with errno on failure.
  ssize_t (*write)(int fd, const void* buf, std::size_t count);
  // As fsync(2), close(2) and ftruncate(2): 0, or -1 with errno.
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*ftruncate)(int fd, off_t length);
  // As lseek(2): the new offset, or -1 with errno.
  off_t (*lseek)(int fd, off_t offset, int whence);
  // As openat(2), always given a mode: a descriptor, or -1 with errno.
  int (*openat)(int dirFd, const char* name, int flags, mode_t mode);
  // As linkat(2), renameat2(2) (flags 0 is renameat) and unlinkat(2): 0, or -1 with errno.
  int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
  int (*renameat)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
  int (*unlinkat)(int dirFd, const char* name, int flags);
  // As fstatat(2) (fstat is fstatat(fd, "", st, AT_EMPTY_PATH)) and statx(2):
  // 0, or -1 with errno.
  int (*fstatat)(int dirFd, const char* name, struct stat* st, int flags);
  int (*statx)(int dirFd, const char* name, int flags, unsigned mask, struct statx* stx);
  // As readlinkat(2): the length of the link text (not terminated), or -1 with errno.
  ssize_t (*readlinkat)(int dirFd, const char* name, char* buf, std::size_t size);
  // As fcntl(2) with an int argument (F_GETFL, F_DUPFD_CLOEXEC): its result, or -1.
  int (*fcntl)(int fd, int cmd, int arg);
  // As fchown(2) and fchmod(2): 0, or -1 with errno.
  int (*fchown)(int fd, uid_t uid, gid_t gid);
  int (*fchmod)(int fd, mode_t mode);
  // As fgetxattr(2) (the value's length, or -1), fsetxattr(2) and
  // fremovexattr(2) (0, or -1), all with errno.
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
  int (*fremovexattr)(int fd, const char* name);
  // As eventfd(2): a descriptor, or -1 with errno (EMFILE at the descriptor limit).
  int (*eventfd)(unsigned initval, int flags);
  // As sendfile(2): bytes moved from `inFd` at `*offset` (which it advances)
  // to `outFd`, or -1 with errno (EINVAL where the kernel cannot move them
  // so, as into a file opened with O_APPEND).
  ssize_t (*sendfile)(int outFd, int inFd, off_t* offset, std::size_t count);
  // As flistxattr(2): the length of the names, each ending in '\0', or -1
  // with errno.
  ssize_t (*flistxattr)(int fd, char* list, std::size_t size);
  // As fallocate(2): 0, or -1 with errno.
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  // As copy_file_range(2): bytes copied (0 at the end of `inFd`), or -1 with errno.
  ssize_t (*copyFileRange)(int inFd, off_t* inOffset, int outFd, off_t* outOffset,
                           std::size_t length, unsigned flags);
  // As faccessat(2) with AT_EACCESS (the effective ids, as an open checks): 0,
  // or -1 with errno.
  int (*faccessat)(int dirFd, const char* name, int mode, int flags);
  // As fstatfs(2): 0, or -1 with errno.
  int (*fstatfs)(int fd, struct statfs* fs);
  // As futimens(2): 0, or -1 with errno.
  int (*futimens)(int fd, const struct timespec times[2]);

  // As syncfs(2): 0, or -1 with errno.
  int (*syncfs)(int fd);
  // As getdents64(2) on the open folder `fd`: the bytes of the entries put
  // in `buf` (struct dirent64 records, as <dirent.h> lays them out), 0 after
  // the last, or -1 with errno.
  ssize_t (*readFolder)(int fd, void* buf, std::size_t size);
  // As pread(2): bytes read at `offset`, 0 at or past the end, or -1 with errno.
  ssize_t (*pread)(int fd, void* buf, std::size_t count, off_t offset);
  // As mmap(2) of the file `fd`, munmap(2) and madvise(2): the mapping, or
  // MAP_FAILED with errno (ENODEV for a file that cannot be mapped); 0, or
  // -1 with errno.
  void* (*mmap)(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void* addr, std::size_t length);
  int (*madvise)(void* addr, std::size_t length, int advice);
};

// The C library's calls.
extern const FileOps posixFileOps;

// Moves a new descriptor off 0-2 (closing `fd`), so that with a closed standard
// stream the tool's messages can never land in a file it opened; -1 stays -1.
int keepAboveStdio(const FileOps& ops, int fd);

// True when the open descriptor `fd` is the file `st` describes (device and
// inode); false when it is not open.
bool isOpenFile(const FileOps& ops, int fd, const struct stat& st);

// True when the open descriptors `a` and `b` are the same file; false when
// either is not open.
bool sameOpenFile(const FileOps& ops, int a, int b);

// True when the file system of the regular file `fd` writes its files to a
// disk; false for one that keeps them in memory only (tmpfs, ramfs), and when
// `fd` is not open.
bool hasDiskBehind(int fd);

// True when the file system of `fd`, as ops.fstatfs tells, keeps its files in
// memory only (tmpfs, ramfs), where a file's pages are the file; false when
// it writes them to a disk, and when `fd` is not open.
bool keptInMemory(const FileOps& ops, int fd);

// The outcome of a helper that moves bytes: `error` is 0 when every byte
// moved, else the errno of the failure, which the caller carries to the
// message (errno itself is per thread, and changed by every later call).
struct IoOutcome {
  int error;
};

// Reads until `count` bytes are in `buf` or the input ends, retrying after EINTR.
// Returns the number of bytes read (fewer than `count` only at the end of the
// input), or the errno of a read error, negated. A non-blocking `fd` (EAGAIN)
// is waited on in poll(2), so that it reads as a blocking one.
ssize_t readFull(const FileOps& ops, int fd, void* buf, std::size_t count);

// True when `fd` is open for writing and not for reading (F_GETFL).
bool openOnlyForWriting(const FileOps& ops, int fd);

// readFull, with each read waiting in poll(2) for `fd` or `stopFd` (none when
// -1): for a pipe or terminal, whose read could wait for ever. Returns nothing
// once `stopFd` is readable, whatever was read by then. An `fd` open only for
// writing, which poll never shows readable, is given -1 (openOnlyForWriting,
// asked once per run): its read fails at once (-EBADF).
std::optional<ssize_t> readFullUnlessStopped(const FileOps& ops, int fd, void* buf,
                                             std::size_t count, int stopFd);

// Gives the pipe `fd` room for 1 MiB (the default pipe-max-size), so that its
// writer and reader take turns less often; not a pipe, or above the system's
// pipe-max-size: left as it is.
void widenPipe(const FileOps& ops, int fd);

// Writes all `count` bytes, retrying short writes and EINTR. Fails with the
// write's errno (some bytes may have been written), or ENOSPC for a write that
// takes no byte, as a C library stream reports one. Adds the bytes written to
// `*moved` when given, a failed call's too.
IoOutcome writeAll(const FileOps& ops, int fd, const void* buf, std::size_t count,
                   long long* moved = nullptr);

// Copies `length` bytes from `from` to `to`, each at its own offset, through the
// `bufSize` at `buf`, which the caller owns (and wipes where it must). Fails
// with the errno of a read or write, or EIO when `from` ends before `length`
// bytes (a file shorter than the length it was given for). Adds the bytes
// written to `*moved` when given.
IoOutcome copyThrough(const FileOps& ops, int from, int to, long long length, void* buf,
                      std::size_t bufSize, long long* moved = nullptr);

}  // namespace kaltor
