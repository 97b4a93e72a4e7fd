// SPDX-License-Identifier: MIT
// The commit of an output with two names, on the fake file system, when a step
// of it fails or the kernel refuses a call: what both names hold afterwards,
// the status and the message, and that nothing is left beside them or open.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tests/support/tool_in_process.h"
#include "tool/command_line.h"
#include "tool/run/runs.h"

namespace {

using testsupport::FakeFs;
using testsupport::FakeOp;
using Names = std::vector<std::string>;

long long frozenClock() { return 1767225600; }
constexpr kaltor::RunSettings kFrozen{frozenClock, 2147483647};

enum class Holds {
  old,     // the old content, whole
  fresh,   // the new content, whole
  oldHead  // the new content beyond the old length, the old bytes before it
};

struct KeptCase {
  const char* name;
  FakeOp op;
  int error;
  int skip;          // calls of `op` that go through first
  bool always;       // every call fails, not just one
  bool oldIsLonger;  // the old content is longer than the new
  int status;
  Holds holds;
};
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

int runTool(std::vector<std::string> args, std::string* printed) {
  const testsupport::ToolResult r = testsupport::runTool(std::move(args), kFrozen, FakeFs::ops());
  *printed = r.printed;
  return r.status;
}

class KeptInode : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptInode, BothNamesHoldWhatTheCommitReached) {
  const KeptCase& c = GetParam();
  for (bool tmpfile : {true, false}) {
    SCOPED_TRACE(tmpfile ? "O_TMPFILE" : "named temporary file");
    FakeFs fs;
    fs.mkdir("/o");
    fs.writeFile("/plain", testsupport::randomString(3000, 30));
    std::string printed;
    ASSERT_EQ(runTool({"-e", "pw", "/plain", "/ref"}, &printed), 0) << printed;
    const std::string fresh = fs.readFile("/ref");
    const std::string old = c.oldIsLonger ? testsupport::randomString(5000, 31)
                                          : std::string("old content, shorter than the new\n");
    fs.writeFile("/o/out", old, 0640);
    fs.link("/o/out", "/o/other");
    const ino_t inode = fs.node("/o/out")->ino;
    if (!tmpfile) fs.failAlways(FakeOp::openTmpfile, EOPNOTSUPP);
    if (c.error != 0 && c.always) fs.failAlways(c.op, c.error);
    if (c.error != 0 && !c.always) fs.failOnce(c.op, c.error, "", c.skip);

    const int status = runTool({"-e", "pw", "/plain", "/o/out"}, &printed);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(printed, c.status == 0 ? "" : "** ERROR writing data\n");
    EXPECT_GT(fs.calls(c.op), c.skip) << "the step was not reached";
    std::string expected = c.holds == Holds::old ? old : fresh;
    if (c.holds == Holds::oldHead) expected = old + fresh.substr(old.size());
    for (const char* name : {"/o/out", "/o/other"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(fs.readFile(name) == expected) << fs.readFile(name).size() << " bytes";
      EXPECT_EQ(fs.node(name)->ino, inode);
      EXPECT_EQ(fs.node(name)->mode & 07777, 0640U);
    }
    EXPECT_EQ(fs.names("/o"), (Names{"other", "out"})) << "a temporary name was left";
    EXPECT_EQ(fs.openDescriptors(), 0) << "a descriptor was left open";
  }
}

const KeptCase kCases[] = {
    // No fault (error 0): the copy itself.
    {"copied", FakeOp::copyFileRange, 0, 0, false, false, 0, Holds::fresh},
    {"copiedOverALongerFileCutToLength", FakeOp::copyFileRange, 0, 0, false, true, 0, Holds::fresh},
    // A full disk or quota fails the reservation, before an old byte changes.
    {"reservationFailsOnAFullDisk", FakeOp::fallocate, ENOSPC, 0, false, false, 1, Holds::old},
    {"reservationFailsOverQuota", FakeOp::fallocate, EDQUOT, 0, false, true, 1, Holds::old},
    // A file system without fallocate: copied all the same, unreserved.
    {"noFallocate", FakeOp::fallocate, EOPNOTSUPP, 0, true, false, 0, Holds::fresh},
    // Where the kernel will not copy between the two, read and write do.
    {"copyAcrossMounts", FakeOp::copyFileRange, EXDEV, 0, true, false, 0, Holds::fresh},
    {"copyRefused", FakeOp::copyFileRange, EINVAL, 0, true, true, 0, Holds::fresh},
    {"noCopyFileRange", FakeOp::copyFileRange, ENOSYS, 0, true, false, 0, Holds::fresh},
    {"copyNotSupported", FakeOp::copyFileRange, EOPNOTSUPP, 0, true, false, 0, Holds::fresh},
    // The part beyond the old length goes first: its failure is undone.
    {"beyondTheOldLengthFails", FakeOp::copyFileRange, EIO, 0, false, false, 1, Holds::old},
    // Over the old bytes, a failure leaves the mix that cannot be undone.
    {"overTheOldBytesFails", FakeOp::copyFileRange, EIO, 1, false, false, 1, Holds::oldHead},
    {"overTheOldBytesFailsAtTheFirstCopy", FakeOp::copyFileRange, EIO, 0, false, true, 1,
     Holds::old},
    {"syncFails", FakeOp::fsync, EIO, 0, true, false, 1, Holds::fresh},
};

INSTANTIATE_TEST_SUITE_P(Table, KeptInode, ::testing::ValuesIn(kCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A reservation that filled the old file's holes is given back when the
// growth that follows fails: the holes are punched again, and the old bytes
// (a sparse file of which only the first are held) are as they were.
TEST(KeptInodeSpace, TheHolesAReservationFilledArePunchedAgain) {
  FakeFs fs;
  fs.mkdir("/o");
  fs.writeFile("/plain", testsupport::randomString(5000, 6));
  fs.writeFile("/o/out", "old", 0644);
  fs.setSize("/o/out", 4096);
  fs.link("/o/out", "/o/other");
  fs.failOnce(FakeOp::copyFileRange, ENOSPC);
  const testsupport::ToolResult r =
      testsupport::runTool({"-e", "pw", "/plain", "/o/out"}, kFrozen, FakeFs::ops());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.printed, "** ERROR writing data\n");
  EXPECT_EQ(fs.calls(FakeOp::fallocate), 2) << "reserved, then the hole punched";
  const testsupport::FakeNode* out = fs.node("/o/out");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->size, 4096);
  EXPECT_EQ(out->data, "old") << "the hole is filled still";
  EXPECT_EQ(fs.readFile("/o/other"), std::string("old") + std::string(4093, '\0'));
}

}  // namespace
