#include "tool/output_commit.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "tool/temp_cleanup.h"

namespace kaltor {

namespace {

const char kAclName[] = "system.posix_acl_access";
// 4 bytes of header and 8 per entry: room for 500 entries; a larger ACL is
// written in place rather than cut.
constexpr std::size_t kAclBytes = 4096;

std::uint64_t mix(std::uint64_t x) {  // splitmix64 finaliser
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// fsync of a pipe, terminal or character device fails with EINVAL or ENOTSUP
// because there is nothing to sync; EROFS likewise for a device node on a
// read-only mount. None of these means a byte was lost.
bool syncFailed(const FileOps& ops, int fd, bool regular) {
  if (ops.fsync(fd) == 0) return false;
  if (regular) return true;
  return errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EROFS;
}

// Makes the rename itself durable. A failure here cannot cost the old or the
// new content, only which of the two a crash leaves, so it is not reported
// (a directory that could only be searched gives EBADF).
void syncDirectory(const FileOps& ops, int dirFd) { (void)ops.fsync(dirFd); }

int commitDirect(OutputFile* out, const FileOps& ops) {
  bool failed = syncFailed(ops, out->fd, out->regular);
  if (out->inherited) {
    // Closing a duplicate reports what closing the descriptor would (a deferred
    // write error of a network file system) while it stays open for the
    // message that such a failure prints.
    const int copy = dup(out->fd);
    if (copy >= 0 && ops.close(copy) != 0) failed = true;
  } else if (ops.close(out->fd) != 0) {
    failed = true;
  }
  return failed ? 0 : 1;
}

int commitInPlace(OutputFile* out, const FileOps& ops) {
  const off_t written = ops.lseek(out->fd, 0, SEEK_CUR);
  bool failed = written < 0 || ops.ftruncate(out->fd, written) != 0;
  if (!failed) failed = syncFailed(ops, out->fd, true);
  if (ops.close(out->fd) != 0) failed = true;
  return failed ? 0 : 1;
}

int commitNamedTemp(OutputFile* out, const FileOps& ops) {
  bool failed = syncFailed(ops, out->fd, true);
  if (ops.close(out->fd) != 0) failed = true;  // the descriptor is gone either way
  if (failed) {
    dropTempFile(out, ops, false);
    return 0;
  }
  // Signals stay held from the rename until the handler forgets the name, so a
  // signal in between cannot remove the file that is now the output. A new
  // name is not put over a file that appeared meanwhile; a file system
  // without renameat2 flags takes a plain rename.
  sigset_t old;
  holdCleanupSignals(&old);
  int renamed = -1;
  if (!out->replacing) {
    renamed = ops.renameat(out->dirFd, out->tempName, out->dirFd, out->base, RENAME_NOREPLACE);
  }
  if (out->replacing || (renamed != 0 && (errno == EINVAL || errno == ENOSYS))) {
    renamed = ops.renameat(out->dirFd, out->tempName, out->dirFd, out->base, 0);
  }
  dropTempFile(out, ops, renamed == 0);
  releaseCleanupSignals(&old);
  if (renamed != 0) return 0;
  syncDirectory(ops, out->dirFd);
  return 1;
}

void closeDirectory(OutputFile* out) {
  if (out->dirFd >= 0) close(out->dirFd);
  out->dirFd = -1;
}

}  // namespace

int createTempFile(OutputFile* out, const FileOps& ops, mode_t mode) {
  static std::uint64_t counter = 0;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // "." + name + ".XXXXXX" in a name of at most NAME_MAX bytes.
  std::size_t nameLength = std::strlen(out->base);
  if (nameLength > NAME_MAX - 8) nameLength = NAME_MAX - 8;
  char* temp = out->tempName;
  temp[0] = '.';
  std::memcpy(temp + 1, out->base, nameLength);
  char* suffix = temp + 1 + nameLength;
  suffix[0] = '.';
  suffix[7] = '\0';

  // The name need only be hard to guess and unlikely to collide; O_EXCL makes
  // it safe either way.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const std::uint64_t seed = static_cast<std::uint64_t>(now.tv_sec) * 1000000007ULL +
                             static_cast<std::uint64_t>(now.tv_nsec) +
                             (static_cast<std::uint64_t>(getpid()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t bits = mix(seed + ++counter);
    for (int i = 1; i <= 6; ++i) {
      suffix[i] = kAlphabet[bits % 62];
      bits /= 62;
    }
    sigset_t old;
    holdCleanupSignals(&old);
    const int fd = ops.openat(
        out->dirFd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    const int openErrno = errno;
    if (fd >= 0) armTempCleanup(out->dirFd, temp);
    releaseCleanupSignals(&old);
    if (fd >= 0) {
      out->how = WRITE_NAMED_TEMP;
      const int moved = keepAboveStdio(fd);
      if (moved < 0) dropTempFile(out, ops, false);
      return moved;
    }
    if (openErrno != EEXIST) break;
  }
  temp[0] = '\0';
  return -1;
}

int carryOverAccess(int fd, int oldFd, const struct stat& old) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return 0;
  // Root keeps both; anyone else keeps the group where they are in it, and no
  // one but root can give a file to another user. chown clears the set-id
  // bits, so the mode comes last.
  if (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) {
    const uid_t uid = mine.st_uid != old.st_uid ? old.st_uid : static_cast<uid_t>(-1);
    const gid_t gid = mine.st_gid != old.st_gid ? old.st_gid : static_cast<gid_t>(-1);
    if (fchown(fd, uid, gid) != 0) return 0;
  }
  // With an ACL the group bits of the mode are its mask: the mode alone would
  // widen access. A default ACL of the directory gave the new file an ACL the
  // old one does not have.
  unsigned char acl[kAclBytes];
  const ssize_t n = fgetxattr(oldFd, kAclName, acl, sizeof acl);
  if (n >= 0) {
    if (fsetxattr(fd, kAclName, acl, static_cast<std::size_t>(n), 0) != 0) return 0;
  } else if (errno == ENODATA || errno == ENOTSUP) {
    if (fremovexattr(fd, kAclName) != 0 && errno != ENODATA && errno != ENOTSUP) return 0;
  } else {
    return 0;
  }
  return fchmod(fd, old.st_mode & 07777) == 0 ? 1 : 0;
}

void dropTempFile(OutputFile* out, const FileOps& ops, bool renamed) {
  sigset_t old;
  holdCleanupSignals(&old);
  if (!renamed && out->tempName[0] != '\0') (void)ops.unlinkat(out->dirFd, out->tempName, 0);
  disarmTempCleanup();
  out->tempName[0] = '\0';
  releaseCleanupSignals(&old);
}

int commitOutput(OutputFile* out, const FileOps& ops) {
  if (out->fd < 0) return 0;
  int committed = 0;
  if (out->how == WRITE_IN_PLACE) {
    committed = commitInPlace(out, ops);
  } else if (out->how == WRITE_NAMED_TEMP) {
    committed = commitNamedTemp(out, ops);
  } else {
    committed = commitDirect(out, ops);
  }
  out->fd = -1;
  out->how = WRITE_DIRECT;
  closeDirectory(out);
  return committed;
}

void abortOutput(OutputFile* out, const FileOps& ops) {
  if (out->fd >= 0 && !out->inherited) ops.close(out->fd);
  out->fd = -1;
  if (out->how == WRITE_NAMED_TEMP) dropTempFile(out, ops, false);
  out->how = WRITE_DIRECT;
  closeDirectory(out);
}

}  // namespace kaltor
