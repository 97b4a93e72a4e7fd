// SPDX-License-Identifier: MIT
// The whole entry routine run in this process under run settings of the
// test's choosing, its messages captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/tool_in_process.h"
#include "tool/command_line.h"
#include "tool/io/file_ops.h"
#include "tool/run/runs.h"

namespace streamtest {

// A clock that stands still, so that two runs make the same header.
inline long long frozenClock() { return 1767225600; }
inline constexpr kaltor::RunSettings kFrozen{frozenClock, 2147483647};

using testsupport::runTool;
using testsupport::saysOneLine;
using testsupport::ToolResult;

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
