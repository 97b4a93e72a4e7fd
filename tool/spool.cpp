#include "tool/spool.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "tool/output_commit.h"
#include "tool/stream_run.h"
#include "tool/temp_cleanup.h"

namespace kaltor {

namespace {

constexpr int kNameAttempts = 100;

// sendfile moves at most 0x7ffff000 bytes per call on Linux.
constexpr long long kMostPerSend = 1LL << 30;

// Made and removed with the signals held, so that no handler runs while the
// name exists and a signal ends the process only once it is gone.
int openNamedSpool(const FileOps& ops, const char* folder) {
  const int dirFd = ops.openat(AT_FDCWD, folder, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (dirFd < 0) return -1;
  char name[] = "kaltor-spool.XXXXXX";
  int fd = -1;
  int error = 0;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    drawTempSuffix(name + sizeof name - 7);
    sigset_t old;
    holdCleanupSignals(&old);
    fd = ops.openat(dirFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                    S_IRUSR | S_IWUSR);
    error = errno;
    if (fd >= 0 && ops.unlinkat(dirFd, name, 0) != 0) {
      error = errno;
      ops.close(fd);
      fd = -1;
      attempt = kNameAttempts;  // a name that cannot be removed is not made again
    }
    releaseCleanupSignals(&old);
    if (fd < 0 && error != EEXIST) break;
  }
  ops.close(dirFd);
  errno = error;
  return keepAboveStdio(ops, fd);
}

bool copySpool(const FileOps& ops, int spoolFd, int outFd, long long bytes, std::uint8_t* buffer,
               std::size_t bufferBytes) {
  if (ops.lseek(spoolFd, 0, SEEK_SET) != 0) return false;
  for (long long left = bytes; left > 0;) {
    const std::size_t asked =
        left < static_cast<long long>(bufferBytes) ? static_cast<std::size_t>(left) : bufferBytes;
    if (readFull(ops, spoolFd, buffer, asked) != static_cast<ssize_t>(asked) ||
        !writeAll(ops, outFd, buffer, asked)) {
      return false;
    }
    left -= static_cast<long long>(asked);
  }
  return true;
}

}  // namespace

bool outputTakesSpool(const OutputFile& out, const FileOps& ops) {
  struct stat st;
  if (out.how != WRITE_DIRECT || ops.fstatat(out.fd, "", &st, AT_EMPTY_PATH) != 0) return false;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return true;
  const int flags = ops.fcntl(out.fd, F_GETFL, 0);
  return S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) != 0;
}

const char* spoolFolder() {
  const char* folder = secure_getenv("TMPDIR");
  return folder == nullptr || folder[0] == '\0' ? "/tmp" : folder;
}

int openSpool(const FileOps& ops, const char* folder) {
  const int fd = ops.openat(AT_FDCWD, folder, O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) return keepAboveStdio(ops, fd);
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  return openNamedSpool(ops, folder);
}

bool sendSpool(const FileOps& ops, int spoolFd, int outFd, long long bytes, std::uint8_t* buffer,
               std::size_t bufferBytes) {
  // A reader down the pipe wakes less often with more in it.
  widenPipe(ops, outFd);
  off_t at = 0;
  while (at < bytes) {
    const long long left = bytes - at;
    const ssize_t n = ops.sendfile(
        outFd, spoolFd, &at, static_cast<std::size_t>(left < kMostPerSend ? left : kMostPerSend));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    // Refused before the first byte: the kernel cannot send into this output.
    if (n < 0 && at == 0 && (errno == EINVAL || errno == ENOSYS)) {
      return copySpool(ops, spoolFd, outFd, bytes, buffer, bufferBytes);
    }
    return false;
  }
  return true;
}

}  // namespace kaltor
