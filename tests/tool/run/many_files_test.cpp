// SPDX-License-Identifier: MIT
// Many files under one passphrase in this process, on the fake file system:
// a step that fails for one file in the middle of a batch fails that file
// alone, in its turn, and the others are finished.
#include "tool/run/many_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/fake_fs.h"
#include "tests/support/tool_in_process.h"

namespace {

using testsupport::FakeFs;
using testsupport::FakeOp;
using Names = std::vector<std::string>;

// Runs kaltor with `args` on the fake file system, the passphrase "pw" on a pipe.
testsupport::ToolResult run(const std::vector<std::string>& args) {
  return testsupport::runWithPassphrase(args, FakeFs::ops());
}

struct FaultCase {
  const char* name;
  FakeOp op;
  int error;
  const char* on;  // the name the fault is bound to
  int skip;
  std::vector<std::string> args;  // after the direction and --suffix .kal
  const char* said;
  Names left;
};

TEST(ManyFilesInProcess, AFailedStepFailsItsFileAloneInItsTurn) {
  const std::vector<FaultCase> cases = {
      {"the second data sync",
       FakeOp::fsync,
       EIO,
       "<tmpfile>",
       1,
       {"a", "b", "c"},
       "kaltor: b.kal: cannot write: Input/output error\n",
       {"a", "a.kal", "b", "c", "c.kal"}},
      {"the second link into place",
       FakeOp::linkat,
       ENOSPC,
       "b.kal",
       0,
       {"a", "b", "c"},
       "kaltor: b.kal: cannot write: No space left on device\n",
       {"a", "a.kal", "b", "c", "c.kal"}},
      {"the second input's read",
       FakeOp::read,
       EIO,
       "b",
       0,
       {"a", "b", "missing", "c"},
       "kaltor: missing: cannot open: No such file or directory\n"
       "kaltor: b: cannot read: Input/output error\n",
       {"a", "a.kal", "b", "c", "c.kal"}},
      {"the removal of the second input",
       FakeOp::unlinkat,
       EACCES,
       "b",
       0,
       {"--rm", "a", "b", "c"},
       "kaltor: b: cannot remove: Permission denied\n",
       {"a.kal", "b", "b.kal", "c.kal"}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFs fs;
    for (const char* f : {"a", "b", "c"}) fs.writeFile(std::string("/") + f, f, 0640);
    fs.failOnce(c.op, c.error, c.on, c.skip);
    // Each output's own sync is asked only once the file system's has
    // reported a write-back error, maybe another file's.
    if (c.op == FakeOp::fsync) fs.failOnce(FakeOp::syncfs, EIO);
    std::vector<std::string> args = {"--encipher", "--suffix", ".kal"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testsupport::ToolResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.said, c.said);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(fs.names("/"), c.left);
    for (const std::string& n : fs.names("/")) {
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".kal") == 0) {
        EXPECT_EQ(fs.readFile("/" + n).size(), 32u) << n;
        EXPECT_EQ(fs.node("/" + n)->mode & 07777, 0640u) << n;
      }
    }
  }
}

TEST(ManyFilesInProcess, AFullDiskFailsTheFilesPastItAndKeepsTheOnesBefore) {
  FakeFs fs;
  for (const char* f : {"a", "b", "c", "d"})
    fs.writeFile(std::string("/") + f, std::string(100, *f));
  // Room for the first two outputs of 128 bytes.
  fs.writeFailsBeyond = 256;
  const testsupport::ToolResult r = run({"--encipher", "--suffix", ".kal", "a", "b", "c", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.said,
            "kaltor: c.kal: cannot write: No space left on device\n"
            "kaltor: d.kal: cannot write: No space left on device\n");
  EXPECT_EQ(fs.names("/"), (Names{"a", "a.kal", "b", "b.kal", "c", "d"}));
}

}  // namespace
