// SPDX-License-Identifier: MIT
#include "tests/support/fifo.h"

#include <fcntl.h>

#include <chrono>
#include <thread>

namespace testsupport {

int openFifoWriter(const std::string& path) {
  // A non-blocking open for writing fails with ENXIO until there is a reader,
  // so the test can give up instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

}  // namespace testsupport
