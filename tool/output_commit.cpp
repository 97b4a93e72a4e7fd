#include "tool/output_commit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tool/output_kept.h"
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
    const int copy = ops.fcntl(out->fd, F_DUPFD_CLOEXEC, 0);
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

// A write by a process without CAP_FSETID clears the set-user-ID and
// set-group-ID bits, so the mode is given once more after the last one.
bool modeFailed(const FileOps& ops, const OutputFile& out) {
  return out.replacing && ops.fchmod(out.fd, out.mode) != 0;
}

int commitNamedTemp(OutputFile* out, const FileOps& ops) {
  bool failed = modeFailed(ops, *out) || syncFailed(ops, out->fd, true);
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

// Starts out->tempName as ".<base>." (the base cut so that the whole name,
// with six more characters, fits NAME_MAX) and returns where those six go.
char* startTempName(OutputFile* out) {
  std::size_t nameLength = std::strlen(out->base);
  if (nameLength > NAME_MAX - 8) nameLength = NAME_MAX - 8;
  const int n = std::snprintf(out->tempName, sizeof out->tempName, ".%.*s.XXXXXX",
                              static_cast<int>(nameLength), out->base);
  return out->tempName + n - 6;
}

// Six characters that need only be hard to guess and unlikely to collide:
// the name is always made exclusively (O_EXCL, linkat), so it is safe either way.
void drawSuffix(char* suffix) {
  static std::uint64_t counter = 0;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t bits = mix(static_cast<std::uint64_t>(now.tv_sec) * 1000000007ULL +
                           static_cast<std::uint64_t>(now.tv_nsec) +
                           (static_cast<std::uint64_t>(getpid()) << 32) + ++counter);
  for (int i = 0; i < 6; ++i) {
    suffix[i] = kAlphabet[bits % 62];
    bits /= 62;
  }
}

constexpr int kNameAttempts = 100;

// Creates the named temporary file, its removal on a signal armed before any
// signal can see it half-made.
int createNamedTemp(OutputFile* out, const FileOps& ops, mode_t mode) {
  char* suffix = startTempName(out);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    drawSuffix(suffix);
    sigset_t old;
    holdCleanupSignals(&old);
    const int fd = ops.openat(out->dirFd, out->tempName,
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    const int openErrno = errno;
    if (fd >= 0) armTempCleanup(out->dirFd, out->tempName);
    releaseCleanupSignals(&old);
    if (fd >= 0) {
      out->how = WRITE_NAMED_TEMP;
      const int moved = keepAboveStdio(ops, fd);
      if (moved < 0) dropTempFile(out, ops, false);
      return moved;
    }
    if (openErrno != EEXIST) break;
  }
  out->tempName[0] = '\0';
  return -1;
}

// The name under which /proc gives the unnamed file `fd` to linkat; linking
// it by AT_EMPTY_PATH instead needs CAP_DAC_READ_SEARCH before Linux 6.10.
void procName(int fd, char (&name)[32]) {
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
}

// An unnamed file can only be put in place where /proc/self/fd shows it.
bool linkableByProc(const FileOps& ops, int fd) {
  char name[32];
  procName(fd, name);
  struct stat viaProc;
  struct stat direct;
  return ops.fstatat(AT_FDCWD, name, &viaProc, 0) == 0 &&
         ops.fstatat(fd, "", &direct, AT_EMPTY_PATH) == 0 && viaProc.st_dev == direct.st_dev &&
         viaProc.st_ino == direct.st_ino;
}

// Gives the unnamed file a temporary name beside the output, armed for removal.
// Call with the cleanup signals held.
int linkUnderTempName(OutputFile* out, const FileOps& ops, const char* proc) {
  char* suffix = startTempName(out);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    drawSuffix(suffix);
    if (ops.linkat(AT_FDCWD, proc, out->dirFd, out->tempName, AT_SYMLINK_FOLLOW) == 0) {
      armTempCleanup(out->dirFd, out->tempName);
      return 0;
    }
    if (errno != EEXIST) break;
  }
  out->tempName[0] = '\0';
  return -1;
}

// A new output is linked into place directly (failing, not replacing, should a
// file have appeared under the name meanwhile); an old one is replaced by
// linking a temporary name and renaming that over it, with the signals held
// throughout, so only SIGKILL or a power loss between the two can leave the
// complete temporary name.
int commitUnnamedTemp(OutputFile* out, const FileOps& ops) {
  if (modeFailed(ops, *out) || syncFailed(ops, out->fd, true)) {
    ops.close(out->fd);
    dropTempFile(out, ops, false);
    return 0;
  }
  char proc[32];
  procName(out->fd, proc);
  sigset_t old;
  holdCleanupSignals(&old);
  bool placed = false;
  if (!out->replacing) {
    placed = ops.linkat(AT_FDCWD, proc, out->dirFd, out->base, AT_SYMLINK_FOLLOW) == 0;
    if (ops.close(out->fd) != 0 && placed) {
      (void)ops.unlinkat(out->dirFd, out->base, 0);  // ours: made by the linkat just now
      placed = false;
    }
  } else {
    const bool linked = linkUnderTempName(out, ops, proc) == 0;
    const bool closed = ops.close(out->fd) == 0;
    placed =
        linked && closed && ops.renameat(out->dirFd, out->tempName, out->dirFd, out->base, 0) == 0;
  }
  dropTempFile(out, ops, placed);
  releaseCleanupSignals(&old);
  if (!placed) return 0;
  syncDirectory(ops, out->dirFd);
  return 1;
}

// The copy into the old file, with the signals held throughout: a signal that
// ended the process half-way would leave the mix a failure there does; held,
// it ends the process once the output is whole.
int commitKeptInode(OutputFile* out, const FileOps& ops) {
  sigset_t old;
  holdCleanupSignals(&old);
  const bool copied = copyIntoKeptInode(ops, out->fd, out->keptFd, out->mode) == 1;
  const bool closed = ops.close(out->keptFd) == 0;
  out->keptFd = -1;
  ops.close(out->fd);
  dropTempFile(out, ops, false);
  releaseCleanupSignals(&old);
  return copied && closed ? 1 : 0;
}

void closeDirectory(OutputFile* out, const FileOps& ops) {
  if (out->dirFd >= 0) ops.close(out->dirFd);
  out->dirFd = -1;
}

}  // namespace

int createTempFile(OutputFile* out, const FileOps& ops, mode_t mode) {
  // Unnamed where the file system allows: then no ending of the process can
  // leave it behind. Decided here, before the first byte is written.
  const int fd =
      keepAboveStdio(ops, ops.openat(out->dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (fd >= 0) {
    if (linkableByProc(ops, fd)) {
      // Nothing to remove, but a signal still ends the run as it does with a
      // named file, with status 1.
      sigset_t old;
      holdCleanupSignals(&old);
      out->tempName[0] = '\0';
      armTempCleanup(out->dirFd, out->tempName);
      releaseCleanupSignals(&old);
      out->how = WRITE_UNNAMED_TEMP;
      return fd;
    }
    ops.close(fd);
  }
  return createNamedTemp(out, ops, mode);
}

int carryOverAccess(const FileOps& ops, int fd, int oldFd, const struct stat& old) {
  struct stat mine;
  if (ops.fstatat(fd, "", &mine, AT_EMPTY_PATH) != 0) return 0;
  // Root keeps both; anyone else keeps the group where they are in it, and no
  // one but root can give a file to another user. chown clears the set-id
  // bits, so the mode comes last.
  if (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) {
    const uid_t uid = mine.st_uid != old.st_uid ? old.st_uid : static_cast<uid_t>(-1);
    const gid_t gid = mine.st_gid != old.st_gid ? old.st_gid : static_cast<gid_t>(-1);
    if (ops.fchown(fd, uid, gid) != 0) return 0;
  }
  // With an ACL the group bits of the mode are its mask: the mode alone would
  // widen access. A default ACL of the directory gave the new file an ACL the
  // old one does not have.
  unsigned char acl[kAclBytes];
  const ssize_t n = ops.fgetxattr(oldFd, kAclName, acl, sizeof acl);
  if (n >= 0) {
    if (ops.fsetxattr(fd, kAclName, acl, static_cast<std::size_t>(n), 0) != 0) return 0;
  } else if (errno == ENODATA || errno == ENOTSUP) {
    if (ops.fremovexattr(fd, kAclName) != 0 && errno != ENODATA && errno != ENOTSUP) return 0;
  } else {
    return 0;
  }
  return ops.fchmod(fd, old.st_mode & 07777) == 0 ? 1 : 0;
}

void dropTempFile(OutputFile* out, const FileOps& ops, bool renamed) {
  sigset_t old;
  holdCleanupSignals(&old);
  if (!renamed && out->tempName[0] != '\0') (void)ops.unlinkat(out->dirFd, out->tempName, 0);
  disarmTempCleanup();
  out->tempName[0] = '\0';
  releaseCleanupSignals(&old);
}

// Closed before the rename, which then frees the old file as before.
void closeOldOutput(OutputFile* out, const FileOps& ops) {
  if (out->oldFd > 2) ops.close(out->oldFd);
  out->oldFd = 0;
}

int commitOutput(OutputFile* out, const FileOps& ops) {
  closeOldOutput(out, ops);
  if (out->fd < 0) return 0;
  int committed = 0;
  if (out->how == WRITE_IN_PLACE) {
    committed = commitInPlace(out, ops);
  } else if (out->how == WRITE_NAMED_TEMP) {
    committed = commitNamedTemp(out, ops);
  } else if (out->how == WRITE_UNNAMED_TEMP) {
    committed = commitUnnamedTemp(out, ops);
  } else if (out->how == WRITE_KEPT_INODE) {
    committed = commitKeptInode(out, ops);
  } else {
    committed = commitDirect(out, ops);
  }
  out->fd = -1;
  out->how = WRITE_DIRECT;
  closeDirectory(out, ops);
  return committed;
}

void abortOutput(OutputFile* out, const FileOps& ops) {
  closeOldOutput(out, ops);
  if (out->fd >= 0 && !out->inherited) ops.close(out->fd);
  out->fd = -1;
  if (out->keptFd >= 0) ops.close(out->keptFd);
  out->keptFd = -1;
  if (out->how == WRITE_NAMED_TEMP || out->how == WRITE_UNNAMED_TEMP ||
      out->how == WRITE_KEPT_INODE) {
    dropTempFile(out, ops, false);
  }
  out->how = WRITE_DIRECT;
  closeDirectory(out, ops);
}

}  // namespace kaltor
