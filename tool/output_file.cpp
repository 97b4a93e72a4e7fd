#include "tool/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace kaltor {

namespace {

// The signal handler may only look at static storage, so the temporary file's
// name is copied here while it exists. Signals are blocked whenever these change.
char gTempPath[PATH_MAX];
volatile sig_atomic_t gTempArmed = 0;

const int kCaughtSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction gPreviousActions[3];
bool gHandlersInstalled = false;

void removeTempAndExit(int) {
  if (gTempArmed != 0) unlink(gTempPath);
  _exit(1);
}

sigset_t caughtSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCaughtSignals) sigaddset(&set, sig);
  return set;
}

// A signal the user started us with ignored (nohup) stays ignored.
void installHandlers() {
  if (gHandlersInstalled) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removeTempAndExit;
  action.sa_mask = caughtSet();
  for (int i = 0; i < 3; ++i) {
    sigaction(kCaughtSignals[i], nullptr, &gPreviousActions[i]);
    if (gPreviousActions[i].sa_handler != SIG_IGN) {
      sigaction(kCaughtSignals[i], &action, nullptr);
    }
  }
  gHandlersInstalled = true;
}

void restoreHandlers() {
  if (!gHandlersInstalled) return;
  for (int i = 0; i < 3; ++i) sigaction(kCaughtSignals[i], &gPreviousActions[i], nullptr);
  gHandlersInstalled = false;
}

// Removes the temporary file and forgets it, with the signals held off so the
// handler never unlinks a name that is already gone (or renamed, or reused).
// `renamed` says the file now lives under the output name and must stay.
void dropTemp(OutputFile* out, bool renamed) {
  sigset_t set = caughtSet();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &set, &old);
  if (!renamed) unlink(out->tempPath);
  gTempArmed = 0;
  gTempPath[0] = '\0';
  out->tempPath[0] = '\0';
  out->viaTemp = false;
  restoreHandlers();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool copyString(char* into, const char* from) {
  std::size_t n = std::strlen(from);
  if (n >= PATH_MAX) return false;
  std::memcpy(into, from, n + 1);
  return true;
}

// Length of the directory part of `path`, its last '/' included (0 for a bare name).
std::size_t dirPrefixLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

// The directory part of `path` as a name of its own ("." for a bare name).
void directoryOf(const char* path, char* dir) {
  std::size_t prefix = dirPrefixLength(path);
  if (prefix == 0) {
    dir[0] = '.';
    dir[1] = '\0';
  } else {
    std::memcpy(dir, path, prefix);
    dir[prefix] = '\0';
  }
}

// Follows symlinks in the last component of `path` only, so that `target` names
// the file itself (existing or not) while the links on the way stay links.
// Directory components are left for the kernel to resolve. Returns 1 with
// `exists` set, or 0 for a name that cannot be a file (a missing directory, a
// loop, a component that is not a directory, no permission to search).
int resolveLastComponent(const char* path, char* target, struct stat* st, bool* exists) {
  if (!copyString(target, path)) return 0;
  for (int hops = 0; hops < 40; ++hops) {
    if (lstat(target, st) != 0) {
      if (errno != ENOENT) return 0;
      *exists = false;
      return 1;
    }
    if (!S_ISLNK(st->st_mode)) {
      *exists = true;
      return 1;
    }
    char link[PATH_MAX];
    ssize_t n = readlink(target, link, sizeof link);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof link)) return 0;
    link[n] = '\0';
    std::size_t keep = link[0] == '/' ? 0 : dirPrefixLength(target);
    if (keep + static_cast<std::size_t>(n) >= PATH_MAX) return 0;
    std::memmove(target + keep, link, static_cast<std::size_t>(n) + 1);
  }
  return 0;
}

// Moves a new descriptor off 0-2, so that with a closed standard output the
// tool's messages can never land in the output file.
int keepAboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

std::uint64_t mix(std::uint64_t x) {  // splitmix64 finaliser
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Creates ".<name>.XXXXXX" beside `target`, exclusively, and arms the signal
// handler for it before any signal can see it half-made. The name need only be
// hard to guess and unlikely to collide; O_EXCL makes it safe either way.
int createTemp(OutputFile* out, const char* target, mode_t mode) {
  static std::uint64_t counter = 0;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::size_t prefix = dirPrefixLength(target);
  const char* name = target + prefix;
  // Leave room for "." and ".XXXXXX" in a 255-byte name.
  std::size_t nameLength = std::strlen(name);
  if (nameLength > 255 - 8) nameLength = 255 - 8;
  if (prefix + 1 + nameLength + 7 >= PATH_MAX) return -1;

  char* temp = out->tempPath;
  std::memcpy(temp, target, prefix);
  temp[prefix] = '.';
  std::memcpy(temp + prefix + 1, name, nameLength);
  char* suffix = temp + prefix + 1 + nameLength;
  suffix[0] = '.';
  suffix[7] = '\0';

  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t seed = static_cast<std::uint64_t>(now.tv_sec) * 1000000007ULL +
                       static_cast<std::uint64_t>(now.tv_nsec) +
                       (static_cast<std::uint64_t>(getpid()) << 32);
  installHandlers();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t bits = mix(seed + ++counter);
    for (int i = 1; i <= 6; ++i) {
      suffix[i] = kAlphabet[bits % 62];
      bits /= 62;
    }
    sigset_t set = caughtSet();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    int openErrno = errno;
    if (fd >= 0) {
      std::memcpy(gTempPath, temp, std::strlen(temp) + 1);
      gTempArmed = 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd >= 0) {
      out->viaTemp = true;
      return fd;
    }
    if (openErrno != EEXIST) break;
  }
  temp[0] = '\0';
  restoreHandlers();
  return -1;
}

bool sameFile(int fd, const struct stat& st) {
  struct stat other;
  return fd >= 0 && fstat(fd, &other) == 0 && other.st_dev == st.st_dev &&
         other.st_ino == st.st_ino;
}

void clearOutput(OutputFile* out) {
  out->fd = -1;
  out->viaTemp = false;
  out->regular = false;
  out->isStdout = false;
  out->tempPath[0] = '\0';
  out->targetPath[0] = '\0';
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
// new content, only which of the two a crash leaves, so it is not reported.
void syncDirectory(const char* target) {
  char dir[PATH_MAX];
  directoryOf(target, dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// In a sticky directory (/tmp) only the owner of a file, the owner of the
// directory or root may rename over it; anyone else who may write the file gets
// it written in place rather than a run that fails at the very end.
bool mayReplace(const char* target, const struct stat& st) {
  char dir[PATH_MAX];
  directoryOf(target, dir);
  struct stat dirStat;
  if (stat(dir, &dirStat) != 0 || (dirStat.st_mode & S_ISVTX) == 0) return true;
  uid_t me = geteuid();
  return me == 0 || me == st.st_uid || me == dirStat.st_uid;
}

int openExisting(OutputFile* out, const struct stat& st, int inputFd) {
  const char* target = out->targetPath;
  // Refused as fopen("wb") would refuse it: no write permission (checked by the
  // kernel, with the effective ids), a read-only mount, a running executable.
  int probe = open(target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (probe < 0) return 0;
  int fd = mayReplace(target, st) ? createTemp(out, target, S_IRUSR | S_IWUSR) : -1;
  if (fd >= 0) {
    if (geteuid() == 0) {
      (void)!fchown(fd, st.st_uid, st.st_gid);  // best effort; chown clears set-id bits
    }
    if (fchmod(fd, st.st_mode & 07777) == 0) {
      close(probe);
      out->fd = keepAboveStdio(fd);
      if (out->fd >= 0) return 1;
      dropTemp(out, false);
      return 0;
    }
    close(fd);
    dropTemp(out, false);
  }
  // No temporary file can be made beside it, or put in its place: write the file
  // in place, as the tool always did, unless it is also the input, which
  // emptying would destroy.
  if (sameFile(inputFd, st) || ftruncate(probe, 0) != 0) {
    close(probe);
    return 0;
  }
  out->fd = keepAboveStdio(probe);
  return out->fd >= 0 ? 1 : 0;
}

int openNew(OutputFile* out) {
  const char* target = out->targetPath;
  char dir[PATH_MAX];
  directoryOf(target, dir);
  struct stat dirStat;
  if (stat(dir, &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) return 0;
  // The kernel applies the umask (and a default ACL) to 0666, as for fopen.
  int fd = createTemp(out, target, 0666);
  if (fd < 0) fd = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  out->fd = keepAboveStdio(fd);
  if (out->fd >= 0) return 1;
  if (out->viaTemp) {
    dropTemp(out, false);
  } else {
    unlink(target);  // made by the O_EXCL open above, so ours to remove
  }
  return 0;
}

}  // namespace

int openOutput(OutputFile* out, const char* path, int inputFd) {
  clearOutput(out);
  if (path == nullptr) {
    struct stat st;
    out->fd = 1;
    out->isStdout = true;
    out->regular = fstat(1, &st) == 0 && S_ISREG(st.st_mode);
    return 1;
  }
  struct stat st;
  bool exists = false;
  if (resolveLastComponent(path, out->targetPath, &st, &exists) == 0) {
    clearOutput(out);
    return 0;
  }
  int result;
  if (!exists) {
    out->regular = true;
    result = openNew(out);
  } else if (S_ISDIR(st.st_mode)) {
    result = 0;
  } else if (S_ISREG(st.st_mode)) {
    out->regular = true;
    result = openExisting(out, st, inputFd);
  } else {
    // Devices, FIFOs and terminals are written as they are; O_TRUNC is what
    // fopen("wb") passes and means nothing to them.
    int fd = open(out->targetPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    out->fd = keepAboveStdio(fd);
    result = out->fd >= 0 ? 1 : 0;
  }
  if (result == 0) clearOutput(out);
  return result;
}

int commitOutput(OutputFile* out, const FileOps& ops) {
  if (out->fd < 0) return 0;
  if (out->isStdout) {
    // Closing a duplicate reports what a close of standard output would (a
    // deferred write error of a network file system) while fd 1 stays open for
    // the message that such a failure prints.
    bool failed = syncFailed(ops, 1, out->regular);
    int copy = dup(1);
    if (copy >= 0 && ops.close(copy) != 0) failed = true;
    out->fd = -1;
    return failed ? 0 : 1;
  }
  bool failed = syncFailed(ops, out->fd, out->regular);
  if (ops.close(out->fd) != 0) failed = true;  // the descriptor is gone either way
  out->fd = -1;
  if (!out->viaTemp) return failed ? 0 : 1;
  if (failed) {
    dropTemp(out, false);
    return 0;
  }
  // Signals stay held from the rename until the handler forgets the name, so a
  // signal in between cannot unlink the file that is now the output.
  sigset_t set = caughtSet();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &set, &old);
  bool renamed = ops.rename(out->tempPath, out->targetPath) == 0;
  dropTemp(out, renamed);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (!renamed) return 0;
  syncDirectory(out->targetPath);
  return 1;
}

void abortOutput(OutputFile* out, const FileOps& ops) {
  if (out->fd >= 0 && !out->isStdout) ops.close(out->fd);
  out->fd = -1;
  if (out->viaTemp) dropTemp(out, false);
}

}  // namespace kaltor
