// SPDX-License-Identifier: MIT
// Starting the kernel's writeback of a regular output as it grows, a window at
// a time, rather than leaving a whole file of dirty pages to the final fsync:
// the disk then writes while the run still reads and ciphers. The final fsync
// stays, so what a crash can leave is unchanged.
#pragma once

#include <cstddef>

namespace kaltor {

// Bytes per window: every window's writeback is started once it is written,
// and waited for one window later.
inline constexpr long long kWritebackWindow = 32LL * 1024 * 1024;

struct Writeback {
  int fd;             // the output; -1 when nothing is to be done
  long long end;      // its offset after the bytes written
  long long started;  // its offset up to which writeback was started: a window
                      // boundary, so that no page is sent while half written
};

// Follows the output `fd` from its current offset when `on` (the route's
// writeback: a regular file on a file system with writeback to a device, not
// tmpfs); otherwise does nothing.
Writeback beginWriteback(int fd, bool on);

// Counts `bytes` more written and starts or waits for the writeback they
// complete. Returns 0, or the errno of a writeback error the kernel reports
// (which it then does not report again to the final fsync); a file system
// without sync_file_range turns it off. A null `writeback` does nothing.
int noteWritten(Writeback* writeback, std::size_t bytes);

}  // namespace kaltor
