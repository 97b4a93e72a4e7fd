// SPDX-License-Identifier: MIT
// Writing a stream through a spool, for an output that cannot take the header
// last: a pipe or FIFO, a socket, a file opened with O_APPEND (where every
// write goes to its end). The header records the size and comes first, so the
// stream run makes the whole file in the spool, as in a temporary output, and
// the commit sends it after whatever the output already holds. The spool holds
// ciphertext only, at most the format's limit (2147483647 bytes) with the
// header and the last block's filling. It has no name where the file system
// allows (O_TMPFILE), so that no ending of the process leaves it behind,
// SIGKILL included; elsewhere it is named ".kaltor-spool.XXXXXX" and removed
// again at once, its removal armed at a signal in between.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tool/output/output_way.h"
#include "tool/output/temp_name.h"

namespace kaltor {

namespace {

// sendfile moves at most 0x7ffff000 bytes per call on Linux.
constexpr long long kMostPerSend = 1LL << 30;

// Where sendfile cannot go: copied a chunk at a time.
constexpr std::size_t kCopyBytes = 256 * 1024;

// The sent part of the spool is given back in steps of at least this, so
// that freeing a whole spool is not a serial step after the last byte:
// closing a 1 GiB spool on tmpfs took 0.13 s; 1 GiB through a pipe into a
// pipe took 0.87 s punched every 2 MiB, 0.97 s every 8 MiB, 1.00 s unpunched.
constexpr long long kPunchStep = 2LL * 1024 * 1024;

// The spool's pages still in the pipe are never punched, since older kernels
// fail a read of a page that has left the file (ENODATA): the hole stays
// behind the pipe's size and a step. Its ends lie on the boundaries of the
// largest page-cache folio (a PMD's span: 2 MiB with 4 KiB pages), so that a
// hole only drops whole folios and never zeroes part of one that a socket
// or another pipe still holds.
struct SentPart {
  long long step;     // the hole's ends are multiples of it
  long long keep;     // bytes behind the send that are kept
  long long punched;  // [0, punched) is given back
  bool punching;      // false once the file system refuses
};

SentPart startPunching(const FileOps& ops, int sinkFd) {
  const long long page = sysconf(_SC_PAGESIZE);
  // A page table page holds page / 8 entries.
  const long long folio = page > 0 ? page / 8 * page : kPunchStep;
  const long long step = folio > kPunchStep ? folio : kPunchStep;
  const int pipeBytes = ops.fcntl(sinkFd, F_GETPIPE_SZ, 0);
  return {step, step + (pipeBytes > 0 ? pipeBytes : 0), 0, true};
}

// Gives back the spool up to `sent` less what is kept, in whole steps.
void punchSent(const FileOps& ops, int spoolFd, long long sent, SentPart* part) {
  const long long end = (sent - part->keep) / part->step * part->step;
  if (!part->punching || end <= part->punched) return;
  if (ops.fallocate(spoolFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                    static_cast<off_t>(part->punched),
                    static_cast<off_t>(end - part->punched)) != 0) {
    part->punching = false;
    return;
  }
  part->punched = end;
}

// A named spool exists only between these two calls, its removal at a signal
// armed throughout: only SIGKILL there can leave it.
int openNamedSpool(OutputFile* out, const char* folder, const FileOps& ops) {
  out->dirFd = ops.openat(AT_FDCWD, folder, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (out->dirFd < 0) return -1;
  std::strcpy(out->base, "kaltor-spool");
  const int fd = createUnderTempName(out, ops, S_IRUSR | S_IWUSR, O_RDWR);
  const int error = errno;
  if (fd >= 0) dropTempFile(out, ops, false);
  ops.close(out->dirFd);
  out->dirFd = -1;
  errno = error;
  return keepAboveStdio(ops, fd);
}

// O_TMPFILE is refused with EOPNOTSUPP by a file system without it, and with
// EISDIR or EINVAL by kernels that do not know it.
bool openSpool(OutputFile* out, int fd, mode_t, const FileOps& ops) {
  const char* folder = spoolFolder();
  int spool = keepAboveStdio(
      ops, ops.openat(AT_FDCWD, folder, O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (spool < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    spool = openNamedSpool(out, folder, ops);
  }
  if (spool < 0) return false;
  out->sinkFd = fd;
  out->fd = spool;
  out->regular = false;
  return true;
}

// Copies `bytes` of the spool, counting in `*sent` the bytes the output
// took. Through a mapping of its own rather than the stack, which may be
// small; it only ever holds ciphertext.
IoOutcome copySpool(const FileOps& ops, const OutputFile& out, long long bytes, long long* sent) {
  void* mapped =
      mmap(nullptr, kCopyBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return {errno};
  IoOutcome outcome{ops.lseek(out.fd, 0, SEEK_SET) == 0 ? 0 : errno};
  if (outcome.error == 0) {
    outcome = copyThrough(ops, out.fd, out.sinkFd, bytes, mapped, kCopyBytes, sent);
  }
  munmap(mapped, kCopyBytes);
  return outcome;
}

// By sendfile where the kernel can (a pipe, a socket, a terminal), else, where
// it refuses before the first byte (EINVAL into a file opened with O_APPEND),
// copied. The run left the spool's offset at its end. Counts in `*sent` the
// bytes the output took.
IoOutcome sendSpool(const FileOps& ops, const OutputFile& out, long long* sent) {
  const off_t bytes = ops.lseek(out.fd, 0, SEEK_CUR);
  if (bytes < 0) return {errno};
  // A reader down the pipe takes turns with the sender less often.
  widenPipe(ops, out.sinkFd);
  SentPart part = startPunching(ops, out.sinkFd);
  off_t at = 0;
  while (at < bytes) {
    const long long left = bytes - at;
    const ssize_t n =
        ops.sendfile(out.sinkFd, out.fd, &at,
                     static_cast<std::size_t>(left < kMostPerSend ? left : kMostPerSend));
    *sent = at;
    if (n > 0) punchSent(ops, out.fd, at, &part);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0 && at == 0 && (errno == EINVAL || errno == ENOSYS)) {
      return copySpool(ops, out, bytes, sent);
    }
    return {n < 0 ? errno : EIO};
  }
  return {0};
}

// The length of the output when it is a regular file (a file opened to
// append); -1 otherwise.
long long appendedFileLength(const FileOps& ops, int fd) {
  struct stat st;
  if (ops.fstatat(fd, "", &st, AT_EMPTY_PATH) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// After a failed send into a file opened to append: the file is cut back to
// the length it had, when its length is still exactly that and the bytes sent,
// so that no other appender's bytes went after them. Another appender that
// writes between that look and the cut loses its bytes: nothing in the
// kernel makes the two one step.
void cutBackAppended(const FileOps& ops, int fd, long long found, long long sent) {
  if (found < 0 || sent == 0) return;
  if (appendedFileLength(ops, fd) == found + sent)
    (void)ops.ftruncate(fd, static_cast<off_t>(found));
}

// Once the spool is sent (or not) and closed, the output is a direct one
// again, and is committed or aborted as such.
void leaveSpool(OutputFile* out, const FileOps& ops) {
  ops.close(out->fd);
  out->fd = out->sinkFd;
  out->sinkFd = -1;
  struct stat st;
  out->regular = ops.fstatat(out->fd, "", &st, AT_EMPTY_PATH) == 0 && S_ISREG(st.st_mode);
}

IoOutcome commitSpool(OutputFile* out, const FileOps& ops) {
  const long long found = appendedFileLength(ops, out->sinkFd);
  long long sent = 0;
  const IoOutcome sending = sendSpool(ops, *out, &sent);
  if (sending.error != 0) cutBackAppended(ops, out->sinkFd, found, sent);
  leaveSpool(out, ops);
  const IoOutcome committed = kWriteDirect.commit(out, ops);
  return sending.error != 0 ? sending : committed;
}

// Nothing reached the output: it is left as it was.
void abortSpool(OutputFile* out, const FileOps& ops) {
  if (out->fd < 0) return;
  leaveSpool(out, ops);
  kWriteDirect.abort(out, ops);
}

}  // namespace

const char* spoolFolder() {
  const char* folder = secure_getenv("TMPDIR");
  return folder == nullptr || folder[0] == '\0' ? "/tmp" : folder;
}

const OutputWay kWriteSpool = {openSpool, commitSpool, abortSpool, takesEveryStream, leaveStream};

}  // namespace kaltor
