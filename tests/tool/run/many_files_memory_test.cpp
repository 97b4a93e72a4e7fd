// SPDX-License-Identifier: MIT
// Running out of memory in a call over many files is one path: each
// allocation of the call made to fail in turn, in this process, on real
// files; no input is removed without its whole output in place, no name of
// the call's own is left, and the status is 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/tool_in_process.h"
#include "tool/io/memory.h"
#include "tool/run/many_files.h"

namespace {

testsupport::ToolResult run(const std::vector<std::string>& args) {
  return testsupport::runWithPassphrase(args);
}

TEST(ManyFilesMemory, EachAllocationFailingInTurnKeepsEveryInputAndLeavesNoName) {
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  long long failedAt = 1;
  for (;; ++failedAt) {
    SCOPED_TRACE("allocation " + std::to_string(failedAt) + " fails");
    testsupport::ScratchDir dir;
    mkdir(dir.at("t").c_str(), 0755);
    std::vector<std::string> args = {"--encipher", "--suffix=.kal", "--rm"};
    for (const std::string& n : names) {
      testsupport::writeFile(dir.at("t/" + n), "content of " + n, 0640);
      args.push_back(dir.at("t/" + n));
    }
    kaltor::failAllocationsFrom(failedAt);
    const testsupport::ToolResult r = run(args);
    const long long made = kaltor::failAllocationsFrom(0);
    for (const std::string& n : names) {
      const bool kept = testsupport::exists(dir.at("t/" + n));
      const bool out = testsupport::exists(dir.at("t/" + n + ".kal"));
      EXPECT_TRUE(kept || out) << n;
      if (out) {
        EXPECT_EQ(testsupport::readFile(dir.at("t/" + n + ".kal")).size(), 32u) << n;
      }
    }
    for (const std::string& n : testsupport::entries(dir.at("t"))) {
      EXPECT_NE(n[0], '.') << "a name of the call's own left: " << n;
    }
    if (made < failedAt) {
      // No allocation failed: the whole call worked.
      EXPECT_EQ(r.status, 0) << r.said;
      EXPECT_EQ(testsupport::entries(dir.at("t")),
                (std::vector<std::string>{"a.kal", "b.kal", "c.kal", "d.kal"}));
      break;
    }
    EXPECT_EQ(r.status, 1) << r.said;
    EXPECT_NE(r.said.find("out of memory"), std::string::npos) << r.said;
  }
  // The call does allocate: the table above reached its failures.
  EXPECT_GT(failedAt, 4);
}

}  // namespace
