// SPDX-License-Identifier: MIT
#include "tool/run/writeback.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kaltor {

// Counts how far an output has grown and hands each completed window to sync_file_range. The end
// offset is read from the descriptor once, then only added to, so noteWritten must be told of all
// bytes written after beginWriteback.
Writeback beginWriteback(int fd, bool on) {
  Writeback writeback{-1, 0, 0};
  if (!on) return writeback;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return writeback;
  writeback.fd = fd;
  writeback.end = at;
  // Rounded down to a window boundary: from offset 40 MiB this is 32 MiB, and the first window
  // completes at 64 MiB.
  writeback.started = at / kWritebackWindow * kWritebackWindow;
  return writeback;
}

int noteWritten(Writeback* writeback, std::size_t bytes) {
  if (writeback == nullptr || writeback->fd < 0) return 0;
  writeback->end += static_cast<long long>(bytes);
  while (writeback->end - writeback->started >= kWritebackWindow) {
    const long long at = writeback->started;
    int result = sync_file_range(writeback->fd, at, kWritebackWindow, SYNC_FILE_RANGE_WRITE);
    // The window before is waited for, so that dirty pages stay bounded and
    // the final fsync finds little left to do.
    if (result == 0 && at >= kWritebackWindow) {
      result = sync_file_range(
          writeback->fd, at - kWritebackWindow, kWritebackWindow,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    if (result != 0) {
      if (errno == EINVAL || errno == ENOSYS || errno == ESPIPE || errno == EOPNOTSUPP) {
        // Taken as the call being unsupported here, not as a failed write: with fd at -1, later
        // calls return 0 at once.
        writeback->fd = -1;
        return 0;
      }
      return errno;
    }
    writeback->started += kWritebackWindow;
  }
  return 0;
}

}  // namespace kaltor
