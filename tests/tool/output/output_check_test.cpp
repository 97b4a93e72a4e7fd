// SPDX-License-Identifier: MIT
// The output as it is checked before the passphrase: what openOutput would
// refuse, found without creating a file or opening a FIFO.
#include "tool/output/output_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/fake_fs.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"

namespace {

using kaltor::OutputOpen;

TEST(OutputCheck, OnlyStandardOutputAndDescriptorNamesOpenAtOnce) {
  EXPECT_TRUE(kaltor::opensAtOnce(nullptr));
  EXPECT_TRUE(kaltor::opensAtOnce("/dev/stdout"));
  EXPECT_TRUE(kaltor::opensAtOnce("/dev/fd/1"));
  EXPECT_FALSE(kaltor::opensAtOnce("out"));
  EXPECT_FALSE(kaltor::opensAtOnce("/dev/null"));
}

TEST(OutputCheck, RefusesWhatAnOpenWouldWithTheReasonAndMakesNothing) {
  testsupport::ScratchDir dir;
  testsupport::writeFile(dir.at("old"), "old");
  ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    bool spool;
    const char* tmpdir;  // null: unset
    OutputOpen result;
    int error;
  } cases[] = {
      {dir.at("new"), false, nullptr, OutputOpen::kOpened, 0},
      {dir.at("old"), false, nullptr, OutputOpen::kOpened, 0},
      {dir.at("nowhere/out"), false, nullptr, OutputOpen::kRefused, ENOENT},
      {dir.at("sub"), false, nullptr, OutputOpen::kRefused, EISDIR},
      {dir.at("old/x"), false, nullptr, OutputOpen::kRefused, ENOTDIR},
      {"", false, nullptr, OutputOpen::kRefused, ENOTDIR},  // as resolveOutputName has it
      // A FIFO is not opened here: no reader is needed for the check.
      {dir.at("fifo"), false, nullptr, OutputOpen::kOpened, 0},
      {dir.at("fifo"), true, nullptr, OutputOpen::kOpened, 0},
      {dir.at("fifo"), true, "/nonexistent-spool-folder", OutputOpen::kNoSpool, ENOENT},
      {dir.at("fifo"), true, "/etc/passwd", OutputOpen::kNoSpool, ENOTDIR},
      // A regular file takes the header last: no spool to check.
      {dir.at("new"), true, "/nonexistent-spool-folder", OutputOpen::kOpened, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.tmpdir != nullptr ? std::string(" TMPDIR=") + c.tmpdir : ""));
    if (c.tmpdir != nullptr) {
      setenv("TMPDIR", c.tmpdir, 1);
    } else {
      unsetenv("TMPDIR");
    }
    int error = -1;
    EXPECT_EQ(kaltor::checkOutput(c.path.c_str(), c.spool, kaltor::posixFileOps, &error), c.result);
    EXPECT_EQ(error, c.error);
  }
  unsetenv("TMPDIR");
  EXPECT_FALSE(testsupport::exists(dir.at("new")));
  EXPECT_EQ(testsupport::readFile(dir.at("old")), "old");
  EXPECT_EQ(testsupport::entries(dir.path).size(), 3u);
}

// What the kernel refuses a process that may not write there, as a plain user.
TEST(OutputCheck, AFileOrFolderThatMayNotBeWrittenIsRefused) {
  if (geteuid() == 0) KALTOR_SKIP(testsupport::Lack::kPlainUser) << "root may write everywhere";
  testsupport::ScratchDir dir;
  testsupport::writeFile(dir.at("locked"), "old", 0400);
  ASSERT_EQ(mkdir(dir.at("shut").c_str(), 0500), 0);
  for (const std::string& path : {dir.at("locked"), dir.at("shut/new")}) {
    SCOPED_TRACE(path);
    int error = 0;
    EXPECT_EQ(kaltor::checkOutput(path.c_str(), false, kaltor::posixFileOps, &error),
              OutputOpen::kRefused);
    EXPECT_EQ(error, EACCES);
  }
  chmod(dir.at("shut").c_str(), 0700);
}

// Through the seam, as every call of the output handling goes.
TEST(OutputCheck, TheAccessLookUpGoesThroughTheSeam) {
  testsupport::FakeFs fs;
  int error = 0;
  EXPECT_EQ(kaltor::checkOutput("/out", false, testsupport::FakeFs::ops(), &error),
            OutputOpen::kOpened);
  fs.failAlways(testsupport::FakeOp::faccessat, EROFS);
  EXPECT_EQ(kaltor::checkOutput("/out", false, testsupport::FakeFs::ops(), &error),
            OutputOpen::kRefused);
  EXPECT_EQ(error, EROFS);
}

}  // namespace
