// SPDX-License-Identifier: MIT
// The whole entry routine run in this process under run settings of the
// test's choosing, its messages captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tool/command_line.h"
#include "tool/io/file_ops.h"
#include "tool/run/runs.h"

namespace streamtest {

// A clock that stands still, so that two runs make the same header.
inline long long frozenClock() { return 1767225600; }
inline constexpr kaltor::RunSettings kFrozen{frozenClock, 2147483647};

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

// What `plain` as a regular file in `dir` enciphers to under the frozen clock;
// the files of that run are removed again.
inline std::string encipheredAsFile(const testsupport::ScratchDir& dir, const std::string& plain) {
  testsupport::writeFile(dir.at("plain"), plain);
  const ToolResult r = runTool({"-e", "pw", dir.at("plain"), dir.at("ref.kal")}, kFrozen);
  EXPECT_EQ(r.status, 0) << r.printed;
  const std::string file = testsupport::readFile(dir.at("ref.kal"));
  unlink(dir.at("plain").c_str());
  unlink(dir.at("ref.kal").c_str());
  return file;
}

}  // namespace streamtest
