// SPDX-License-Identifier: MIT
// A new output taking its input's identity on real files: owner, group and
// bits as root, a group the user is not in as a plain user, an ACL (the
// input's carried, the folder's removed) and the times.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/tool/output/acl_bytes.h"
#include "tool/output/carry_identity.h"

namespace {

using testsupport::ScratchDir;

const char kAcl[] = "system.posix_acl_access";
const char kDefaultAcl[] = "system.posix_acl_default";
constexpr gid_t kSomeGroup = 4242;  // a group nobody is not in

// A file made in `dir` as a many-file run makes its output: unnamed where the
// file system has O_TMPFILE, else under a private name, 0600 either way.
int makeOutput(const std::string& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  return open((dir + "/made").c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
}

// What the file system gave it, the folder's default ACL not known.
kaltor::MadeFile madeHere() { return {geteuid(), getegid(), 0600, true}; }

std::optional<std::string> aclOf(int fd) {
  char value[4096];
  const ssize_t n = fgetxattr(fd, kAcl, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

struct Opened {
  int fd = -1;
  ~Opened() {
    if (fd >= 0) close(fd);
  }
};

TEST(CarryFiles, RootGivesTheInputsOwnerGroupAndBits) {
  if (geteuid() != 0) KALTOR_SKIP(testsupport::Lack::kPrivilege) << "only root gives files away";
  ScratchDir dir;
  testsupport::writeFile(dir.at("in"), "input\n", 0640);
  ASSERT_EQ(chown(dir.at("in").c_str(), 65534, kSomeGroup), 0);
  Opened in{open(dir.at("in").c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st;
  ASSERT_EQ(fstat(in.fd, &st), 0);
  Opened out{makeOutput(dir.path)};
  ASSERT_GE(out.fd, 0) << errno;

  ASSERT_EQ(kaltor::carryIdentity(kaltor::posixFileOps, out.fd, in.fd, st, madeHere()), 0);
  struct stat got;
  ASSERT_EQ(fstat(out.fd, &got), 0);
  EXPECT_EQ(got.st_uid, 65534U);
  EXPECT_EQ(got.st_gid, kSomeGroup);
  EXPECT_EQ(got.st_mode & 07777, 0640U);
}

struct GroupCase {
  const char* name;
  std::vector<gid_t> groups;  // nobody's besides its own
  bool groupKept;             // else the caller's, and the bits 0600
};
void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class CarryGroup : public ::testing::TestWithParam<GroupCase> {};

// 0 when the output has the group and bits the case expects; else which check failed.
int carryAsNobody(const std::string& in, const std::string& outDir, const GroupCase& c) {
  const int inFd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (inFd < 0 || fstat(inFd, &st) != 0) return 10;
  const int outFd = makeOutput(outDir);
  if (outFd < 0) return 11;
  if (kaltor::carryIdentity(kaltor::posixFileOps, outFd, inFd, st, madeHere()) != 0) return 12;
  struct stat got;
  if (fstat(outFd, &got) != 0) return 13;
  if (got.st_uid != geteuid()) return 14;
  if (got.st_gid != (c.groupKept ? kSomeGroup : getegid())) return 15;
  if ((got.st_mode & 07777) != (c.groupKept ? 0660U : 0600U)) return 16;
  return 0;
}

TEST_P(CarryGroup, APlainUserGivesOnlyAGroupOfItsOwn) {
  const GroupCase& c = GetParam();
  if (!testsupport::canRunAsNobody()) {
    KALTOR_SKIP(testsupport::nobodyLack()) << "a file in a group nobody is not in needs root";
  }
  ScratchDir dir;
  const std::string outDir = dir.at("nobodys");
  ASSERT_EQ(mkdir(outDir.c_str(), 0700), 0);
  ASSERT_EQ(chown(outDir.c_str(), 65534, 65534), 0);
  testsupport::writeFile(dir.at("in"), "input\n", 0660);
  const passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  ASSERT_EQ(chown(dir.at("in").c_str(), pw->pw_uid, kSomeGroup), 0);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!testsupport::switchToNobody(c.groups)) _exit(126);
    _exit(carryAsNobody(dir.at("in"), outDir, c));
  }
  EXPECT_EQ(testsupport::waitExitStatus(pid), 0);
}

const GroupCase kGroupCases[] = {
    {"notInTheGroupClearsGroupAndOther", {}, false},
    {"inTheGroupKeepsIt", {kSomeGroup}, true},
};

INSTANTIATE_TEST_SUITE_P(Table, CarryGroup, ::testing::ValuesIn(kGroupCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(CarryFiles, TheInputsAclIsCarried) {
  ScratchDir dir;
  testsupport::writeFile(dir.at("in"), "input\n", 0600);
  const std::string acl = acltest::userAcl(65534, 4);
  if (setxattr(dir.at("in").c_str(), kAcl, acl.data(), acl.size(), 0) != 0) {
    KALTOR_SKIP(testsupport::Lack::kFileSystem) << "no ACLs here: " << errno;
  }
  Opened in{open(dir.at("in").c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st;
  ASSERT_EQ(fstat(in.fd, &st), 0);
  ASSERT_EQ(st.st_mode & 0777, 0640U) << "the mask shows as the group bits";
  Opened out{makeOutput(dir.path)};
  ASSERT_GE(out.fd, 0) << errno;

  ASSERT_EQ(kaltor::carryIdentity(kaltor::posixFileOps, out.fd, in.fd, st, madeHere()), 0);
  const std::optional<std::string> carried = aclOf(out.fd);
  ASSERT_TRUE(carried.has_value()) << errno;
  EXPECT_EQ(*carried, *aclOf(in.fd));
  struct stat got;
  ASSERT_EQ(fstat(out.fd, &got), 0);
  EXPECT_EQ(got.st_mode & 07777, 0640U);
}

// The folder's default ACL grants nobody rw; the input grants only its group:
// the new file's ACL goes, else the chmod to 0640 would let nobody read.
TEST(CarryFiles, TheFoldersAclGoesWhereTheInputHasNone) {
  ScratchDir dir;
  const std::string folder = dir.at("shared");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string acl = acltest::userAcl(65534, 6);
  if (setxattr(folder.c_str(), kDefaultAcl, acl.data(), acl.size(), 0) != 0) {
    KALTOR_SKIP(testsupport::Lack::kFileSystem) << "no ACLs here: " << errno;
  }
  testsupport::writeFile(dir.at("in"), "input\n", 0640);
  Opened in{open(dir.at("in").c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st;
  ASSERT_EQ(fstat(in.fd, &st), 0);
  Opened out{makeOutput(folder)};
  ASSERT_GE(out.fd, 0) << errno;
  ASSERT_TRUE(aclOf(out.fd).has_value()) << "the new file took the folder's ACL";

  ASSERT_EQ(kaltor::carryIdentity(kaltor::posixFileOps, out.fd, in.fd, st, madeHere()), 0);
  EXPECT_FALSE(aclOf(out.fd).has_value());
  EXPECT_EQ(errno, ENODATA);
  struct stat got;
  ASSERT_EQ(fstat(out.fd, &got), 0);
  EXPECT_EQ(got.st_mode & 07777, 0640U);
}

TEST(CarryFiles, TheTimesOfTheStatBeforeTheRead) {
  ScratchDir dir;
  testsupport::writeFile(dir.at("in"), "input\n", 0644);
  Opened in{open(dir.at("in").c_str(), O_RDONLY | O_CLOEXEC)};
  const struct timespec then[2] = {{1600000000, 123456789}, {1500000000, 987654321}};
  ASSERT_EQ(futimens(in.fd, then), 0);
  struct stat st;
  ASSERT_EQ(fstat(in.fd, &st), 0);
  Opened out{makeOutput(dir.path)};
  ASSERT_GE(out.fd, 0) << errno;
  ASSERT_EQ(write(out.fd, "data", 4), 4);

  ASSERT_EQ(kaltor::carryIdentity(kaltor::posixFileOps, out.fd, in.fd, st, madeHere()), 0);
  struct stat got;
  ASSERT_EQ(fstat(out.fd, &got), 0);
  EXPECT_EQ(got.st_atim.tv_sec, then[0].tv_sec);
  EXPECT_EQ(got.st_atim.tv_nsec, then[0].tv_nsec);
  EXPECT_EQ(got.st_mtim.tv_sec, then[1].tv_sec);
  EXPECT_EQ(got.st_mtim.tv_nsec, then[1].tv_nsec);
  EXPECT_EQ(got.st_uid, geteuid());
  EXPECT_EQ(got.st_mode & 07777, 0644U);
}

}  // namespace
