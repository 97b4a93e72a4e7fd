// SPDX-License-Identifier: MIT
// The outputs a test hands the tool that cannot take a header written last: a
// pipe and a socket pair drained by a thread of their own, and a file opened
// to append to. Each is given to the tool by the name of its descriptor, as a
// shell hands over `| cat`, `>>` or a socket. With them, the passphrase
// descriptor of the long forms and the TMPDIR a run spools into.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/scratch_dir.h"

namespace streamtest {

enum class Sink { kPipe, kAppend, kSocket };

inline const char* nameOf(Sink s) {
  switch (s) {
    case Sink::kPipe:
      return "into a pipe";
    case Sink::kAppend:
      return "appended to";
    case Sink::kSocket:
      return "into a socket pair";
  }
  return "?";
}

// What an appended-to file held before the run.
inline constexpr char kKept[] = "kept\n";

struct Drain {
  std::string name;  // the output name the tool is given
  int toolEnd = -1;  // the descriptor behind that name
  int readEnd = -1;  // the pipe's or socket's other end, read by `reader`
  std::string path;  // the appended-to file
  std::string got;
  std::thread reader;

  Drain(Sink sink, const testsupport::ScratchDir& dir) {
    int fds[2] = {-1, -1};
    if (sink == Sink::kAppend) {
      path = dir.at("log");
      testsupport::writeFile(path, kKept);
      toolEnd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      EXPECT_GE(toolEnd, 0);
    } else {
      const int made = sink == Sink::kPipe
                           ? pipe2(fds, O_CLOEXEC)
                           : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
      EXPECT_EQ(made, 0);
      readEnd = fds[0];
      toolEnd = fds[1];
      reader = std::thread([this] {
        char buf[65536];
        for (ssize_t n; (n = ::read(readEnd, buf, sizeof buf)) > 0;) {
          got.append(buf, static_cast<std::size_t>(n));
        }
      });
    }
    name = (sink == Sink::kSocket ? "/proc/self/fd/" : "/dev/fd/") + std::to_string(toolEnd);
  }

  // Ends the output and returns every byte it holds: all the reader got, or
  // the appended-to file's content.
  std::string finish() {
    if (toolEnd >= 0) ::close(toolEnd);
    toolEnd = -1;
    if (reader.joinable()) reader.join();
    if (readEnd >= 0) ::close(readEnd);
    readEnd = -1;
    return path.empty() ? got : testsupport::readFile(path);
  }

  ~Drain() { finish(); }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
};

// A descriptor whose first line is `line`, for --passphrase-fd; closed when it goes.
struct PassphraseFd {
  int fd = -1;
  explicit PassphraseFd(const std::string& line = "pw\n") {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fds[1]);
    fd = fds[0];
  }
  ~PassphraseFd() { ::close(fd); }
  PassphraseFd(const PassphraseFd&) = delete;
  PassphraseFd& operator=(const PassphraseFd&) = delete;
  std::string number() const { return std::to_string(fd); }
};

// TMPDIR set to `value` (unset for null) while it lives, and back as it was after.
struct TmpdirSetting {
  std::string before;
  bool wasSet;
  explicit TmpdirSetting(const char* value) {
    const char* old = std::getenv("TMPDIR");
    wasSet = old != nullptr;
    if (wasSet) before = old;
    if (value == nullptr) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", value, 1);
    }
  }
  ~TmpdirSetting() {
    if (wasSet) {
      setenv("TMPDIR", before.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  TmpdirSetting(const TmpdirSetting&) = delete;
  TmpdirSetting& operator=(const TmpdirSetting&) = delete;
};

// How many of the process's open descriptors lead into `folder` (a spool
// shows as "<folder>/#<inode> (deleted)").
inline int descriptorsInto(const std::string& folder) {
  int count = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(e.path(), error).string();
    if (!error && target.rfind(folder + "/", 0) == 0) ++count;
  }
  return count;
}

}  // namespace streamtest
