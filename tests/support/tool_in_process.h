// SPDX-License-Identifier: MIT
// The whole entry routine run in this process, through a file seam and under
// run settings of the test's choosing, with what it printed captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool/command_line.h"
#include "tool/io/file_ops.h"
#include "tool/run/runs.h"

namespace testsupport {

struct ToolResult {
  int status;
  std::string printed;  // everything written to standard output
  std::string said;     // everything written to standard error
};

// True when `said` is one line that begins with `start`: the long forms'
// message, whatever reason the system gave after it.
inline bool saysOneLine(const std::string& said, const std::string& start) {
  return said.compare(0, start.size(), start) == 0 && !said.empty() && said.back() == '\n' &&
         said.find('\n') == said.size() - 1;
}

// Runs "kaltor" with `args` through `ops` under `settings`.
inline ToolResult runTool(std::vector<std::string> args, const kaltor::RunSettings& settings,
                          const kaltor::FileOps& ops = kaltor::posixFileOps) {
  args.insert(args.begin(), "kaltor");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status =
      kaltor::runCommandLine(static_cast<int>(args.size()), argv.data(), ops, settings);
  std::string printed = testing::internal::GetCapturedStdout();
  return {status, printed, testing::internal::GetCapturedStderr()};
}

// runTool with the passphrase "pw" on a pipe given as --passphrase-fd, the
// settings frozen to a fixed clock, through `ops`.
inline ToolResult runWithPassphrase(std::vector<std::string> args,
                                    const kaltor::FileOps& ops = kaltor::posixFileOps) {
  static constexpr kaltor::RunSettings kFrozen{[] { return 1767225600LL; }, 2147483647};
  int pw[2];
  EXPECT_EQ(pipe(pw), 0);
  EXPECT_EQ(write(pw[1], "pw\n", 3), 3);
  close(pw[1]);
  args.insert(args.begin(), {"--passphrase-fd", std::to_string(pw[0])});
  ToolResult r = runTool(args, kFrozen, ops);
  close(pw[0]);
  return r;
}

}  // namespace testsupport
