// What a run of kaltor killed in the middle must leave behind, shared by the
// tests that kill enciphering and deciphering runs.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace testsupport {

struct KillCase {
  const char* name;
  int signal;         // SIGKILL, or a signal the tool handles (SIGTERM, SIGINT, SIGHUP)
  bool outputExists;  // the output name held old content before the run
};
inline void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// Checks the outcome of a run killed by `c.signal` whose output was `dir`/out:
// `exitStatus` as waitExitStatus gives it (128 + the signal when killed), the
// output name holding `old` (or nothing when it did not exist), and, when the
// signal could be handled, nothing in `dir` but `others` and the output: no
// temporary file. A killed process cannot clean up, so its temporary file may stay.
inline void expectKilledRunLeftOutput(const KillCase& c, int exitStatus, const ScratchDir& dir,
                                      const std::string& old, std::vector<std::string> others) {
  EXPECT_EQ(exitStatus, c.signal == SIGKILL ? 128 + SIGKILL : 1);
  if (c.outputExists) {
    EXPECT_EQ(readFile(dir.at("out")), old);
  } else {
    EXPECT_FALSE(exists(dir.at("out")));
  }
  if (c.signal != SIGKILL) {
    if (c.outputExists) others.push_back("out");
    std::sort(others.begin(), others.end());
    EXPECT_EQ(entries(dir.path), others);
  }
}

}  // namespace testsupport
