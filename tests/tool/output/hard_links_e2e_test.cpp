// SPDX-License-Identifier: MIT
// The built binary on an output with more than one name: every name sees the
// new content in the same inode, so that no other link keeps the plaintext; a
// disk too full to take the new content leaves the old one whole under every
// name and gives back the space it reserved.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"

namespace {

using testsupport::entries;
using testsupport::inodeOf;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::randomString;
using testsupport::readFile;
using testsupport::runKaltor;
using testsupport::ScratchDir;
using testsupport::writeFile;
using Names = std::vector<std::string>;

nlink_t linksOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

struct LinkedCase {
  const char* name;
  std::size_t size;  // of the plaintext
};
void PrintTo(const LinkedCase& c, std::ostream* os) { *os << c.name; }

class LinkedOutput : public ::testing::TestWithParam<LinkedCase> {
 protected:
  ScratchDir dir{KALTOR_BUILD_TREE};
};

// Enciphered into itself and deciphered back into itself, as a user does who
// wants the plaintext gone from the file; the other name follows each time.
TEST_P(LinkedOutput, EveryNameHoldsTheNewContentInTheSameInode) {
  const std::string plain = randomString(GetParam().size, 21);
  const std::string secret = dir.at("secret");
  const std::string other = dir.at("secret.lnk");
  writeFile(secret, plain, 0640);
  ASSERT_EQ(link(secret.c_str(), other.c_str()), 0);
  const ino_t inode = inodeOf(secret);

  ProcessResult r = runKaltor({"-e", "pw", secret, secret});
  ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(inodeOf(secret), inode);
  EXPECT_EQ(inodeOf(other), inode);
  EXPECT_EQ(linksOf(secret), 2U);
  const std::string enciphered = readFile(other);
  EXPECT_EQ(enciphered.size(), 16 + (plain.size() + 15) / 16 * 16);
  EXPECT_EQ(enciphered.find(plain.substr(0, 32)), std::string::npos);
  EXPECT_EQ(testsupport::permissionBits(other), 0640U);
  EXPECT_EQ(entries(dir.path), (Names{"secret", "secret.lnk"}));

  r = runKaltor({"-d", "pw", other, other});
  ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(inodeOf(other), inode);
  EXPECT_TRUE(readFile(secret) == plain) << "cut to the plaintext's length";
  EXPECT_EQ(entries(dir.path), (Names{"secret", "secret.lnk"}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LinkedOutput,
                         ::testing::Values(LinkedCase{"topSecret", 11},
                                           // more than one chunk, and a pipelined run
                                           LinkedCase{"severalMegabytes", 6 * 1024 * 1024 + 5}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A wrong key fails before anything is copied: both names keep the old bytes.
TEST(LinkedOutputFailures, AFailedRunLeavesEveryNameWhole) {
  ScratchDir dir(KALTOR_BUILD_TREE);
  const std::string plain = randomString(1000, 22);
  writeFile(dir.at("plain"), plain);
  ASSERT_EQ(runKaltor({"-e", "pw", dir.at("plain"), dir.at("enc")}).exitStatus, 0);
  writeFile(dir.at("out"), "old\n");
  ASSERT_EQ(link(dir.at("out").c_str(), dir.at("out.lnk").c_str()), 0);
  const ProcessResult r = runKaltor({"-d", "wrong", dir.at("enc"), dir.at("out")});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, "** ERROR, wrong key or not an enciphered file\n");
  EXPECT_EQ(readFile(dir.at("out")), "old\n");
  EXPECT_EQ(readFile(dir.at("out.lnk")), "old\n");
  EXPECT_EQ(entries(dir.path), (Names{"enc", "out", "out.lnk", "plain"}));
}

// On a small tmpfs the new content fits beside the old file as a temporary
// file, but the old file cannot then take it: the reservation fails before an
// old byte changes, and the space is given back.
TEST(LinkedOutputFailures, AFullDiskFailsBeforeAnOldByteChanges) {
  ScratchDir dir;
  const std::string small = dir.at("small");
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    KALTOR_SKIP(testsupport::Lack::kPrivilege)
        << "cannot mount a small tmpfs here (" << std::strerror(errno)
        << "); mounting needs root with CAP_SYS_ADMIN";
  }
  const std::string plain = randomString(40 * 1024, 23);
  writeFile(dir.at("plain"), plain);
  const std::string out = small + "/out";
  const std::string old = "old content, a page of it\n";
  writeFile(out, old, 0600);
  ASSERT_EQ(link(out.c_str(), (small + "/out.lnk").c_str()), 0);
  struct statvfs before;
  ASSERT_EQ(statvfs(small.c_str(), &before), 0);

  const ProcessResult r = runKaltor({"-e", "pw", dir.at("plain"), out});
  struct statvfs after;
  ASSERT_EQ(statvfs(small.c_str(), &after), 0);
  const Names left = entries(small);
  const std::string kept = readFile(out);
  const std::string keptOther = readFile(small + "/out.lnk");
  umount2(small.c_str(), MNT_DETACH);

  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, "** ERROR writing data\n");
  EXPECT_TRUE(kept == old) << kept.size() << " bytes";
  EXPECT_TRUE(keptOther == old) << keptOther.size() << " bytes";
  EXPECT_EQ(left, (Names{"out", "out.lnk"}));
  EXPECT_EQ(after.f_bfree, before.f_bfree) << "the reserved space was not given back";
}

// A write by a process without CAP_FSETID clears the set-user-ID and
// set-group-ID bits; the owner gets them back, as a replacement would have.
TEST(LinkedOutputOwners, TheOwnerKeepsSetIdBits) {
  if (!testsupport::canRunAsNobody())
    KALTOR_SKIP(testsupport::nobodyLack()) << "needs root and the user nobody";
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  writeFile(dir.at("plain"), randomString(100, 25), 0644);
  const std::string out = dir.at("out");
  writeFile(out, "old\n", 0644);
  ASSERT_EQ(chown(out.c_str(), getpwnam("nobody")->pw_uid, getpwnam("nobody")->pw_gid), 0);
  ASSERT_EQ(chmod(out.c_str(), 06750), 0);
  ASSERT_EQ(link(out.c_str(), dir.at("out.lnk").c_str()), 0);
  const ino_t inode = inodeOf(out);
  ProcessOptions options;
  options.asNobody = true;
  const ProcessResult r = runKaltor({"-e", "pw", dir.at("plain"), out}, options);
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(inodeOf(out), inode);
  EXPECT_EQ(readFile(out).size(), 16U + 112U);
  EXPECT_EQ(testsupport::permissionBits(out), 06750U);
}

}  // namespace
