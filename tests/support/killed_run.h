// SPDX-License-Identifier: MIT
// What a run of kaltor killed in the middle must leave behind, shared by the
// tests that kill enciphering and deciphering runs.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace testsupport {

// Size of the temporary file the process `pid` writes beside the output in
// `dir`, named ".out.XXXXXX" or unnamed (O_TMPFILE, which /proc shows as
// "<dir>/#<inode> (deleted)"); -1 while it has none open.
inline off_t openTempSize(pid_t pid, const std::string& dir) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (d == nullptr) return -1;
  off_t size = -1;
  while (const dirent* e = readdir(d)) {
    const std::string fd = fds + "/" + e->d_name;
    char link[4096];
    const ssize_t n = readlink(fd.c_str(), link, sizeof link);
    if (n <= 0) continue;
    const std::string target(link, static_cast<std::size_t>(n));
    if (target.rfind(dir + "/#", 0) != 0 && target.rfind(dir + "/.out.", 0) != 0) continue;
    struct stat st;
    if (stat(fd.c_str(), &st) == 0) size = st.st_size;
  }
  closedir(d);
  return size;
}

// True when the open descriptors of `pid` can be listed. The tool makes itself
// undumpable, which hides /proc/PID/fd from everyone but root.
inline bool openFilesVisible(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return false;
  closedir(d);
  return true;
}

// True when `pid` sleeps (state 'S' in /proc/PID/stat, which stays readable for
// an undumpable process): a run that has drained its FIFO is then blocked in read.
inline bool sleeping(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return false;
  char line[512];
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char* close = got ? std::strrchr(line, ')') : nullptr;
  return close != nullptr && close[1] == ' ' && close[2] == 'S';
}

struct KillCase {
  const char* name;
  int signal;         // SIGKILL, or a signal the tool catches to clean up (SIGTERM, SIGINT, ...)
  bool outputExists;  // the output name held old content before the run
};
inline void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// Checks the outcome of a run killed by `c.signal` whose output was `dir`/out:
// `exitStatus` as waitExitStatus gives it, 128 + the signal whether the tool
// caught it to clean up first or not (so that a caller's loop stops), the
// output name holding `old` (or nothing when it did not exist), and nothing in
// `dir` but `others` and the output: no temporary file. A caught signal removes
// a named one; SIGKILL cannot be caught, so this holds for it where the
// temporary file is unnamed (O_TMPFILE, as on ext4, xfs, btrfs and tmpfs).
inline void expectKilledRunLeftOutput(const KillCase& c, int exitStatus, const ScratchDir& dir,
                                      const std::string& old, std::vector<std::string> others) {
  EXPECT_EQ(exitStatus, 128 + c.signal);
  if (c.outputExists) {
    EXPECT_EQ(readFile(dir.at("out")), old);
  } else {
    EXPECT_FALSE(exists(dir.at("out")));
  }
  if (c.outputExists) others.push_back("out");
  std::sort(others.begin(), others.end());
  EXPECT_EQ(entries(dir.path), others);
}

}  // namespace testsupport
