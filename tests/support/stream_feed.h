// SPDX-License-Identifier: MIT
// The streams a test hands the tool as its input: a pipe, a FIFO or a socket
// pair, fed by a thread of their own so that the tool reads them as it would
// a writer up a pipeline.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/support/fifo.h"
#include "tests/support/scratch_dir.h"

namespace streamtest {

enum class Source { kPipe, kFifo, kSocket };

inline const char* nameOf(Source s) {
  switch (s) {
    case Source::kPipe:
      return "pipe";
    case Source::kFifo:
      return "FIFO";
    case Source::kSocket:
      return "socket pair";
  }
  return "?";
}

inline void writeAllTo(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;  // the tool stopped reading
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The input name the tool is given and the thread that feeds it `bytes` in
// pieces of every length the kernel chooses, then ends it.
struct Feed {
  std::string name;
  int readEnd = -1;  // kept by the test while the tool reads it by descriptor
  std::thread writer;

  Feed(Source source, const std::string& bytes, const testsupport::ScratchDir& dir) {
    int fds[2];
    switch (source) {
      case Source::kPipe:
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        name = "/dev/fd/" + std::to_string(fds[0]);
        break;
      case Source::kSocket:
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        name = "/proc/self/fd/" + std::to_string(fds[0]);
        break;
      case Source::kFifo:
        name = dir.at("fifo");
        EXPECT_EQ(mkfifo(name.c_str(), 0600), 0);
        writer = std::thread([path = name, bytes] {
          const int fd = testsupport::openFifoWriter(path);
          if (fd >= 0) writeAllTo(fd, bytes);
        });
        return;
    }
    readEnd = fds[0];
    writer = std::thread([fd = fds[1], bytes] { writeAllTo(fd, bytes); });
  }
  ~Feed() {
    if (readEnd >= 0) ::close(readEnd);  // a writer the tool left blocked sees EPIPE
    writer.join();
  }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;
};

// A pipe holding `bytes` and then its end (small enough for the pipe's buffer).
struct FilledPipe {
  int fds[2] = {-1, -1};
  explicit FilledPipe(const std::string& bytes) {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
  }
  ~FilledPipe() { close(fds[0]); }
  FilledPipe(const FilledPipe&) = delete;
  FilledPipe& operator=(const FilledPipe&) = delete;
  std::string name() const { return "/dev/fd/" + std::to_string(fds[0]); }
  // The bytes still in it.
  int unread() const {
    int n = -1;
    EXPECT_EQ(ioctl(fds[0], FIONREAD, &n), 0);
    return n;
  }
};

}  // namespace streamtest
