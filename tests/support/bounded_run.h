// SPDX-License-Identifier: MIT
// The kaltor binary run with a descriptor of the test's choosing as its
// standard input and a bound on its time: a run that would hang is killed and
// reported as such, so that a suite never waits on it.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct BoundedOptions {
  int stdinFd = -1;              // standard input; -1: /dev/null
  std::string cwd;               // working directory; empty: the test's own
  std::vector<std::string> env;  // "NAME=value" on top of the test's, whose KALTOR_* are dropped
  int seconds = 20;              // killed with SIGKILL after this long
};

struct BoundedResult {
  int exitStatus;      // as waitExitStatus gives it; 128 + SIGKILL after a time-out
  bool timedOut;       // it was still running when the time was up
  std::string stdOut;  // every byte written to standard output
  std::string stdErr;
};

// Runs kaltorBinary() (behind the emulator prefix) with `args` and waits for
// it, at most options.seconds. Safe to call while other threads of the test
// hold descriptors open: only standard input, output and error are inherited
// (the test's own descriptors must be close-on-exec).
BoundedResult runKaltorBounded(const std::vector<std::string>& args,
                               const BoundedOptions& options = {});

}  // namespace testsupport
