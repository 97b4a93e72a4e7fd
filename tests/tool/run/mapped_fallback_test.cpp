// SPDX-License-Identifier: MIT
// A file system that says it keeps its files in memory but cannot map them
// (ENODEV, as every fake file): the run that would cipher into the output's
// pages takes the buffered way instead, with the same bytes.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tests/support/locked_fake.h"
#include "tests/support/tool_in_process.h"
#include "tool/output/direct_io.h"

namespace {

using testsupport::FakeFs;
using testsupport::FakeOp;

long long frozenClock() { return 1767225600; }

int statfsAsTmpfs(int fd, struct statfs* fs) {
  const int result = FakeFs::ops().fstatfs(fd, fs);
  if (result == 0) fs->f_type = TMPFS_MAGIC;
  return result;
}

testsupport::ToolResult run(const kaltor::FileOps& ops, std::vector<std::string> args) {
  int pw[2];
  EXPECT_EQ(pipe(pw), 0);
  EXPECT_EQ(write(pw[1], "pw\n", 3), 3);
  close(pw[1]);
  args.insert(args.begin(), {"--passphrase-fd", std::to_string(pw[0])});
  testsupport::ToolResult r = testsupport::runTool(args, {frozenClock, 2147483647}, ops);
  close(pw[0]);
  return r;
}

TEST(MappedFallback, AnOutputThatCannotBeMappedIsWrittenTheBufferedWayBothWays) {
  FakeFs fs;
  kaltor::FileOps ops = testsupport::lockedFakeOps();
  ops.fstatfs = statfsAsTmpfs;
  const std::string plain = testsupport::randomString(kaltor::kDirectMinBytes + 5, 37);
  fs.writeFile("/a", plain, 0600);

  const testsupport::ToolResult enciphered = run(ops, {"--encipher", "a", "a.kal"});
  EXPECT_EQ(enciphered.status, 0);
  EXPECT_EQ(enciphered.said, "");
  EXPECT_GT(fs.calls(FakeOp::mmap), 0) << "the mapped way was chosen, and refused";
  ASSERT_TRUE(fs.exists("/a.kal"));
  EXPECT_EQ(fs.readFile("/a.kal").size(), 16 + (plain.size() + 15) / 16 * 16);

  const int mapsBefore = fs.calls(FakeOp::mmap);
  const testsupport::ToolResult deciphered = run(ops, {"--decipher", "a.kal", "b"});
  EXPECT_EQ(deciphered.status, 0);
  EXPECT_EQ(deciphered.said, "");
  EXPECT_GT(fs.calls(FakeOp::mmap), mapsBefore);
  ASSERT_TRUE(fs.exists("/b"));
  EXPECT_TRUE(fs.readFile("/b") == plain) << "the bytes deciphered are the bytes enciphered";
}

}  // namespace
