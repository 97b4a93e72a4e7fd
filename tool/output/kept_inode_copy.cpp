// SPDX-License-Identifier: MIT
#include "tool/output/kept_inode_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cipher/wipe.h"

namespace kaltor {

namespace {

// copy_file_range takes a size_t, and some kernels cap one call at 2 GiB less a page.
constexpr off_t kCopyStep = 1 << 30;
// The read-and-write fallback's buffer: on the stack, small.
constexpr std::size_t kFallbackBytes = 16 * 1024;

bool kernelWillNotCopy(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The bytes may be a deciphered plaintext: the buffer is wiped.
IoOutcome copyByReadAndWrite(const FileOps& ops, int from, int to, off_t at, off_t length) {
  if (ops.lseek(from, at, SEEK_SET) != at || ops.lseek(to, at, SEEK_SET) != at) return {errno};
  unsigned char buf[kFallbackBytes];
  const IoOutcome copied = copyThrough(ops, from, to, length, buf, sizeof buf);
  kaltor::cipher::wipe(buf, sizeof buf);
  return copied;
}

// Copies `length` bytes at offset `at` of `from` to the same offset of `to`.
IoOutcome copyRange(const FileOps& ops, int from, int to, off_t at, off_t length) {
  off_t in = at;
  off_t out = at;
  while (length > 0) {
    const ssize_t n = ops.copyFileRange(from, &in, to, &out,
                                        static_cast<std::size_t>(std::min(length, kCopyStep)), 0);
    if (n > 0) {
      length -= static_cast<off_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && kernelWillNotCopy(errno)) {
      return copyByReadAndWrite(ops, from, to, in, length);
    } else {
      return {n < 0 ? errno : EIO};  // an error, or the temporary file ended early
    }
  }
  return {0};
}

// Room for the first `length` bytes, so that a full disk fails here rather than
// half-way through the old bytes: overwriting them takes new blocks on a
// copy-on-write file system and over holes. The part beyond the old length
// needs none: it is written before any old byte changes, and a write that
// finds the disk full fails there just as soon. (Reserving it too, tmpfs
// zeroed 256 MiB in 117 ms before the copy of 103 ms.)
// A fallocate that fails part-way may keep what it took: ext4 leaves the
// blocks of the holes it filled as unwritten extents, which read as zeros but
// are no longer free.
void giveBack(const FileOps& ops, int fd, off_t oldLength, const std::vector<FileHole>& holes) {
  // Cutting to the size it has frees what was reserved past its end.
  (void)ops.ftruncate(fd, oldLength);
  for (const FileHole& hole : holes) {
    (void)ops.fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, hole.at, hole.length);
  }
}

// 0, or fallocate's errno.
int reserve(const FileOps& ops, int fd, off_t length) {
  if (length == 0 || ops.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0) return 0;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return 0;
  return errno;
}

// A write by a process without CAP_FSETID clears the set-user-ID and
// set-group-ID bits, as a shell's would; the owner may give them back, and
// only those: a chmod of another name while the run went on is kept.
void restoreSetIdBits(const FileOps& ops, int fd, mode_t before) {
  constexpr mode_t kSetId = S_ISUID | S_ISGID;
  struct stat st;
  if (ops.fstatat(fd, "", &st, AT_EMPTY_PATH) != 0) return;
  const mode_t cleared = before & kSetId & ~st.st_mode;
  if (cleared != 0) (void)ops.fchmod(fd, (st.st_mode & 07777) | cleared);
}

}  // namespace

std::vector<FileHole> holesOf(const FileOps& ops, int fd, off_t length) {
  std::vector<FileHole> holes;
  off_t at = 0;
  while (at < length) {
    const off_t data = ops.lseek(fd, at, SEEK_DATA);
    // ENXIO: no data from `at` on; any other failure tells nothing.
    if (data < 0 && errno != ENXIO) break;
    const off_t end = data < 0 ? length : std::min(data, length);
    if (end > at) holes.push_back({at, end - at});
    if (data < 0 || data >= length) break;
    const off_t next = ops.lseek(fd, data, SEEK_HOLE);
    if (next <= data) break;
    at = next;
  }
  return holes;
}

IoOutcome copyIntoKeptInode(const FileOps& ops, int from, int to) {
  struct stat made;
  struct stat old;
  if (ops.fstatat(from, "", &made, AT_EMPTY_PATH) != 0 ||
      ops.fstatat(to, "", &old, AT_EMPTY_PATH) != 0) {
    return {errno};
  }
  const off_t length = made.st_size;
  const off_t oldLength = old.st_size;
  const off_t overlap = std::min(length, oldLength);
  const std::vector<FileHole> holes = holesOf(ops, to, overlap);
  IoOutcome outcome{reserve(ops, to, overlap)};
  if (outcome.error == 0 && length > oldLength) {
    outcome = copyRange(ops, from, to, oldLength, length - oldLength);
  }
  if (outcome.error != 0) {
    giveBack(ops, to, oldLength, holes);
    return outcome;
  }
  // From here on a failure leaves old and new bytes mixed.
  outcome = copyRange(ops, from, to, 0, overlap);
  if (outcome.error != 0) return outcome;
  if (ops.ftruncate(to, length) != 0) return {errno};
  restoreSetIdBits(ops, to, old.st_mode);
  return {ops.fsync(to) == 0 ? 0 : errno};
}

}  // namespace kaltor
