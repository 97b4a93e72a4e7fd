// SPDX-License-Identifier: MIT
// The mode an output has after the commit, on the fake file system: a chmod
// of the output (or of another name of it) while the run goes on is kept, and
// of the set-id bits only those that the writing cleared are given back.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tests/support/tool_in_process.h"
#include "tool/output/commit_steps.h"

namespace {

using testsupport::FakeFs;
using testsupport::FakeOp;

const char kOld[] = "old content";

struct ModeCase {
  const char* name;
  bool keptInode;         // /o/out has a second name, /o/other
  mode_t before;          // its mode when the run starts
  mode_t duringRun;       // 0: none; else a chmod of /o/other (or /o/out) while the data is written
  bool writeClearsSetId;  // the copy into the kept inode clears its set-id bits, as a
                          // write without CAP_FSETID does
  mode_t after;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class CommitMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CommitMode, AChmodDuringTheRunIsKept) {
  const ModeCase& c = GetParam();
  FakeFs fs;
  fs.mkdir("/o");
  fs.writeFile("/plain", testsupport::randomString(5000, 5));
  fs.writeFile("/o/out", kOld, c.before);
  if (c.keptInode) fs.link("/o/out", "/o/other");
  const std::string changed = c.keptInode ? "/o/other" : "/o/out";
  if (c.duringRun != 0) fs.before(FakeOp::write, [&] { fs.chmod(changed, c.duringRun); });
  if (c.writeClearsSetId) {
    fs.before(FakeOp::copyFileRange,
              [&] { fs.chmod("/o/out", fs.node("/o/out")->mode & 07777 & ~(S_ISUID | S_ISGID)); });
  }
  const testsupport::ToolResult r =
      testsupport::runTool({"-e", "pw", "/plain", "/o/out"}, kaltor::kRunSettings, FakeFs::ops());
  ASSERT_EQ(r.status, 0) << r.printed;
  EXPECT_NE(fs.readFile("/o/out"), kOld);
  EXPECT_EQ(fs.node("/o/out")->mode & 07777, c.after);
  if (c.keptInode) {
    EXPECT_EQ(fs.node("/o/other"), fs.node("/o/out"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CommitMode,
    ::testing::Values(ModeCase{"replacedUnchanged", false, 0640, 0, false, 0640},
                      ModeCase{"replacedNarrowed", false, 0644, 0600, false, 0600},
                      ModeCase{"replacedSetIdTakenAway", false, 04755, 0700, false, 0700},
                      ModeCase{"replacedSetIdKept", false, 06755, 0, false, 06755},
                      ModeCase{"keptUnchanged", true, 0640, 0, false, 0640},
                      ModeCase{"keptNarrowed", true, 0644, 0600, false, 0600},
                      ModeCase{"keptSetIdGivenBack", true, 04755, 0, true, 04755},
                      ModeCase{"keptSetIdTakenAway", true, 04755, 0755, true, 0755},
                      ModeCase{"keptSetIdNarrowed", true, 04755, 04750, true, 04750}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Of the set-id bits, those of the mode at the start that the mode now still
// has; every other bit as now.
TEST(KeptMode, PermissionsAsNowSetIdBitsOnlyWhereBothHaveThem) {
  EXPECT_EQ(kaltor::keptMode(0100600, 0644), 0600U);
  EXPECT_EQ(kaltor::keptMode(0104700, 04755), 04700U);
  EXPECT_EQ(kaltor::keptMode(0104755, 0755), 0755U);
  EXPECT_EQ(kaltor::keptMode(0102755, 06755), 02755U);
  EXPECT_EQ(kaltor::keptMode(0101777, 0777), 01777U);
}

}  // namespace
