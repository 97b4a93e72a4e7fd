// SPDX-License-Identifier: MIT
// Many files as root over a folder of another user's, the built binary end to
// end: whatever `nobody` plants at the names the call will use (a link to a
// root-only file, a link to a name that does not exist, a FIFO, a file open to
// all), nothing outside the tree is written or made, a FIFO never blocks the
// call or receives a byte, and the planted names are replaced only under
// --force, by new files of the call's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"

namespace {

using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::writeFile;

constexpr uid_t kNobody = 65534;

class HostileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) KALTOR_SKIP(testsupport::Lack::kPrivilege) << "needs root";
    mkdir(dir.at("home").c_str(), 0755);
    mkdir(dir.at("protected").c_str(), 0700);
    writeFile(dir.at("protected/victim"), "root:secret\n", 0600);
    writeFile(dir.at("pw"), "pw\n", 0600);
    for (const char* f : {"a", "b", "c", "d"}) {
      writeFile(dir.at(std::string("home/") + f), std::string("plain ") + f, 0600);
      ASSERT_EQ(chown(dir.at(std::string("home/") + f).c_str(), kNobody, kNobody), 0);
    }
    // What the other user plants at the outputs' names.
    ASSERT_EQ(symlink("../protected/victim", dir.at("home/a.kal").c_str()), 0);
    ASSERT_EQ(symlink("../protected/made", dir.at("home/b.kal").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.at("home/c.kal").c_str(), 0666), 0);
    writeFile(dir.at("home/d.kal"), "planted", 0666);
    for (const char* f : {"a.kal", "b.kal", "c.kal", "d.kal"}) {
      ASSERT_EQ(lchown(dir.at(std::string("home/") + f).c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chown(dir.at("home").c_str(), kNobody, kNobody), 0);
  }

  testsupport::ScratchDir dir;
};

void expectNothingOutside(const testsupport::ScratchDir& dir) {
  EXPECT_EQ(readFile(dir.at("protected/victim")), "root:secret\n");
  struct stat st;
  EXPECT_NE(lstat(dir.at("protected/made").c_str(), &st), 0);
  EXPECT_EQ(testsupport::entries(dir.at("protected")), std::vector<std::string>{"victim"});
}

TEST_F(HostileTree, WithoutForceEveryPlantedNameStaysAndIsRefused) {
  // A reader on the FIFO, as the planter would be: it must get nothing.
  const int reader = open(dir.at("home/c.kal").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  testsupport::ProcessOptions options;
  options.cwd = dir.path;
  options.seconds = 30;
  const ProcessResult r = testsupport::runKaltor(
      {"--encipher", "--suffix=.kal", "--recursive", "--passphrase-file", "pw", "home"}, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdErr,
            "kaltor: home/a.kal: already exists; give --force to replace it\n"
            "kaltor: home/b.kal: already exists; give --force to replace it\n"
            "kaltor: home/c.kal: already exists; give --force to replace it\n"
            "kaltor: home/c.kal: not a regular file; skipped\n"
            "kaltor: home/d.kal: already exists; give --force to replace it\n");
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
  expectNothingOutside(dir);
  EXPECT_EQ(readFile(dir.at("home/d.kal")), "planted");
  struct stat st;
  ASSERT_EQ(lstat(dir.at("home/c.kal").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(dir.at("home/a.kal").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(HostileTree, UnderForceThePlantedNamesAreReplacedByNewFiles) {
  testsupport::ProcessOptions options;
  options.cwd = dir.path;
  options.seconds = 30;
  const ProcessResult r = testsupport::runKaltor(
      {"--encipher", "--suffix=.kal", "--recursive", "--force", "--passphrase-file", "pw", "home"},
      options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0) << r.stdErr;
  // The FIFO the walk found is no input; the note does not change the status.
  EXPECT_EQ(r.stdErr, "kaltor: home/c.kal: not a regular file; skipped\n");
  expectNothingOutside(dir);
  for (const char* f : {"a.kal", "b.kal", "c.kal", "d.kal"}) {
    SCOPED_TRACE(f);
    const std::string out = dir.at(std::string("home/") + f);
    struct stat st;
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 32);
    // The input's identity, not the planter's file nor the caller's.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, kNobody);
  }
}

}  // namespace
