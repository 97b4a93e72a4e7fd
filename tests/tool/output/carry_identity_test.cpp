// SPDX-License-Identifier: MIT
// A new output taking its input's identity, one table on the fake file
// system: which calls are made for which input and what the new file has
// afterwards, the kernel refusing a step included.
// g++ 12 for aarch64 at -O2 takes the maps in this table's static
// initialisation for read before they are written, a false report; the
// pragma stands before the headers, where the report is placed.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "tool/output/carry_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <ostream>
#include <string>

#include "tests/support/fake_fs.h"
#include "tests/tool/output/acl_bytes.h"

namespace {

using testsupport::FakeFs;
using testsupport::FakeOp;
using Attributes = std::map<std::string, std::string>;

// Runs carryIdentity against an in-memory file system and compares what it did with a table row.
// Each row gives an input file, how the new file was made, the attributes it got from its folder,
// at most one fault, and the outcome and call counts to expect. The parameterised test builds both
// files from the row, arms the fault, counts the calls around the carry and then inspects the node
// of the new file. A separate test hooks three of the calls to record the order in which they
// come.
const char kAcl[] = "system.posix_acl_access";
// The two ACLs differ in user and permissions, so a row can tell whether the new file ended with
// the input's or the folder's. Both are built at start-up and copied into kCases, so they must
// stay defined above it.
const std::string kInputAcl = acltest::userAcl(65534, 4);
const std::string kFolderAcl = acltest::userAcl(4321, 6);

// The calls a carry makes, by kind.
struct Calls {
  // The rows fill these by position: {0, 1, 1, 0, 0, 0, 1} is one fchmod, one flistxattr and one
  // futimens. A reordering here must be repeated in callsOf, operator- and every row.
  int fchown, fchmod, flistxattr, fgetxattr, fsetxattr, fremovexattr, futimens;
  bool operator==(const Calls&) const = default;
};
// GoogleTest prints a failed comparison through this, so a wrong count shows beside its call's
// name.
std::ostream& operator<<(std::ostream& os, const Calls& c) {
  return os << "fchown " << c.fchown << ", fchmod " << c.fchmod << ", flistxattr " << c.flistxattr
            << ", fgetxattr " << c.fgetxattr << ", fsetxattr " << c.fsetxattr << ", fremovexattr "
            << c.fremovexattr << ", futimens " << c.futimens;
}

Calls callsOf(const FakeFs& fs) {
  return {fs.calls(FakeOp::fchown),    fs.calls(FakeOp::fchmod),    fs.calls(FakeOp::flistxattr),
          fs.calls(FakeOp::fgetxattr), fs.calls(FakeOp::fsetxattr), fs.calls(FakeOp::fremovexattr),
          fs.calls(FakeOp::futimens)};
}

// Taken between two snapshots, this leaves the calls made in between, so that building the files
// does not count.
Calls operator-(const Calls& a, const Calls& b) {
  return {a.fchown - b.fchown,       a.fchmod - b.fchmod,       a.flistxattr - b.flistxattr,
          a.fgetxattr - b.fgetxattr, a.fsetxattr - b.fsetxattr, a.fremovexattr - b.fremovexattr,
          a.futimens - b.futimens};
}

struct Fault {
  FakeOp op;
  int error;  // 0: none
  // With one failure the retry gets through: in ownerRefusedGroupTaken the first fchown fails and
  // the second gives group 100 while the owner stays 0.
  bool once;  // else every call
};

struct Input {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  Attributes attributes;
};

// What the new file has afterwards, and the carry's result.
struct Outcome {
  // 0, or the errno of a chmod whose failure would leave the new file open wider than it should
  // be.
  int result;
  uid_t uid;
  gid_t gid;
  mode_t mode;
  // Compared as a whole map, so an attribute too many fails the row as surely as one missing.
  Attributes attributes;
};

struct CarryCase {
  const char* name;
  Input input;
  // Used twice: to set up the new file's owner and mode, and as the argument that tells the carry
  // about them.
  kaltor::MadeFile made;
  // Set independently of the flag in `made`: chmodToBoundTheFoldersAclFails has the flag true and
  // nothing here, and the removal is tried all the same.
  Attributes inherited;  // the new file's from its folder
  Fault fault;
  Outcome outcome;
  Calls calls;
};
void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.name; }

// The error of 0 is what disarms it. The op must not be futimens, or the test would skip its check
// of the times.
constexpr Fault kNoFault{FakeOp::read, 0, false};

const Attributes kInputAttributes = {{"user.a", "1"},
                                     {"trusted.b", "2"},
                                     {"security.selinux", "label"},
                                     {"security.capability", "cap"},
                                     {"security.ima", "m"},
                                     {"system.nfs4_acl", "n"}};
// Half of kInputAttributes: the capability, the ima and the nfs4_acl entries stay behind. The row
// expects three reads for three writes, so those left out are not even read.
const Attributes kCarried = {{"user.a", "1"}, {"trusted.b", "2"}, {"security.selinux", "label"}};
constexpr kaltor::MadeFile kMadeByUser{1000, 1000, 0600, false};
constexpr kaltor::MadeFile kMadeByRoot{0, 0, 0600, false};

// 16 names of 65 bytes with their ends, 1,040 in all: more than the list the
// carry keeps on its stack.
Attributes manyNames() {
  Attributes a;
  // Each value is the letter its name is made of, so a value stored under the wrong name shows.
  for (char c = 'a'; c < 'a' + 16; ++c) a["user." + std::string(59, c)] = std::string(1, c);
  return a;
}

class Carry : public ::testing::TestWithParam<CarryCase> {};

TEST_P(Carry, MakesOnlyTheCallsThatChangeSomething) {
  const CarryCase& c = GetParam();
  FakeFs fs;
  const kaltor::FileOps ops = FakeFs::ops();
  fs.mkdir("/d");
  fs.writeFile("/d/in", "input\n", c.input.mode);
  fs.setOwner("/d/in", c.input.uid, c.input.gid);
  for (const auto& [name, value] : c.input.attributes) fs.setXattr("/d/in", name, value);
  fs.writeFile("/d/out", "output\n", c.made.mode);
  fs.setOwner("/d/out", c.made.uid, c.made.gid);
  for (const auto& [name, value] : c.inherited) fs.setXattr("/d/out", name, value);
  const int inFd = fs.openFd("/d/in", O_RDONLY);
  const int outFd = fs.openFd("/d/out", O_RDWR);
  struct stat st;
  // The empty path with AT_EMPTY_PATH stats the open descriptor itself.
  ASSERT_EQ(ops.fstatat(inFd, "", &st, AT_EMPTY_PATH), 0);
  // Changed in the stat alone, not on the input's node, so the new file can get these times only
  // from the stat handed in. Seconds and nanoseconds all differ, which shows a swap or a lost
  // fraction.
  st.st_atim = {1600000000, 123456789};
  st.st_mtim = {1500000000, 987654321};
  // Armed only after the files are built and opened, so that the setup cannot use up a fault meant
  // to strike once.
  if (c.fault.error != 0) {
    if (c.fault.once) {
      fs.failOnce(c.fault.op, c.fault.error);
    } else {
      fs.failAlways(c.fault.op, c.fault.error);
    }
  }

  const Calls before = callsOf(fs);
  EXPECT_EQ(kaltor::carryIdentity(ops, outFd, inFd, st, c.made), c.outcome.result);
  EXPECT_EQ(callsOf(fs) - before, c.calls);
  const testsupport::FakeNode* out = fs.node("/d/out");
  EXPECT_EQ(out->uid, c.outcome.uid);
  EXPECT_EQ(out->gid, c.outcome.gid);
  EXPECT_EQ(out->mode & 07777, c.outcome.mode) << std::oct << (out->mode & 07777);
  EXPECT_EQ(out->xattrs, c.outcome.attributes);
  // Where the carry fails, the rows expect no futimens call at all, and where futimens is refused
  // the times cannot match.
  if (c.outcome.result == 0 && c.fault.op != FakeOp::futimens) {
    EXPECT_EQ(out->atime.tv_sec, st.st_atim.tv_sec);
    EXPECT_EQ(out->atime.tv_nsec, st.st_atim.tv_nsec);
    EXPECT_EQ(out->mtime.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(out->mtime.tv_nsec, st.st_mtim.tv_nsec);
  }
  fs.closeFd(inFd);
  fs.closeFd(outFd);
}

// A chmod is skipped only where the bits already match and no ACL is in play. A refused group
// leaves 0664 & 0700 = 0600, which the file has, so no call; 0754 leaves 0700, so one. With an ACL
// on the input, or perhaps one from the folder, the chmod is made even for equal bits. A chmod
// that fails is an error when 0644 should become 0600, but not when 0600 should become 0644, since
// the file is then merely narrower.
const CarryCase kCases[] = {
    {"nothingToCarry",
     {1000, 1000, 0600, {}},
     kMadeByUser,
     {},
     kNoFault,
     {0, 1000, 1000, 0600, {}},
     {0, 0, 1, 0, 0, 0, 1}},
    {"modeDiffers",
     {1000, 1000, 0644, {}},
     kMadeByUser,
     {},
     kNoFault,
     {0, 1000, 1000, 0644, {}},
     {0, 1, 1, 0, 0, 0, 1}},
    {"setIdAndStickyBitsNeverCarried",
     {1000, 1000, 07755, {}},
     kMadeByUser,
     {},
     kNoFault,
     {0, 1000, 1000, 0755, {}},
     {0, 1, 1, 0, 0, 0, 1}},
    {"rootGivesOwnerAndGroup",
     {65534, 100, 0640, {}},
     kMadeByRoot,
     {},
     kNoFault,
     {0, 65534, 100, 0640, {}},
     {1, 1, 1, 0, 0, 0, 1}},
    {"rootGivesTheOwnerAlone",
     {65534, 0, 0600, {}},
     kMadeByRoot,
     {},
     kNoFault,
     {0, 65534, 0, 0600, {}},
     {1, 0, 1, 0, 0, 0, 1}},
    {"userGivesTheGroup",
     {1000, 50, 0640, {}},
     kMadeByUser,
     {},
     kNoFault,
     {0, 1000, 50, 0640, {}},
     {1, 1, 1, 0, 0, 0, 1}},
    {"userNeverTriesTheOwner",
     {2000, 1000, 0644, {}},
     kMadeByUser,
     {},
     kNoFault,
     {0, 1000, 1000, 0644, {}},
     {0, 1, 1, 0, 0, 0, 1}},
    {"groupRefusedClearsGroupAndOther",
     {1000, 50, 0664, {}},
     kMadeByUser,
     {},
     {FakeOp::fchown, EPERM, false},
     {0, 1000, 1000, 0600, {}},
     {1, 0, 1, 0, 0, 0, 1}},
    {"groupRefusedWithBitsToClear",
     {1000, 50, 0754, {}},
     kMadeByUser,
     {},
     {FakeOp::fchown, EPERM, false},
     {0, 1000, 1000, 0700, {}},
     {1, 1, 1, 0, 0, 0, 1}},
    {"ownerRefusedGroupTaken",
     {65534, 100, 0640, {}},
     kMadeByRoot,
     {},
     {FakeOp::fchown, EINVAL, true},
     {0, 0, 100, 0640, {}},
     {2, 1, 1, 0, 0, 0, 1}},
    {"ownerAndGroupRefused",
     {65534, 100, 0640, {}},
     kMadeByRoot,
     {},
     {FakeOp::fchown, EINVAL, false},
     {0, 0, 0, 0600, {}},
     {2, 0, 1, 0, 0, 0, 1}},
    {"aclCarried",
     {1000, 1000, 0640, {{kAcl, kInputAcl}}},
     {1000, 1000, 0640, false},
     {},
     kNoFault,
     {0, 1000, 1000, 0640, {{kAcl, kInputAcl}}},
     {0, 1, 1, 1, 1, 0, 1}},
    {"aclRefusedClearsGroupAndOther",
     {1000, 1000, 0644, {{kAcl, kInputAcl}}},
     kMadeByUser,
     {},
     {FakeOp::fsetxattr, EOPNOTSUPP, false},
     {0, 1000, 1000, 0600, {}},
     {0, 1, 1, 1, 1, 0, 1}},
    {"aclUnreadableClearsGroupAndOther",
     {1000, 1000, 0644, {{kAcl, kInputAcl}}},
     kMadeByUser,
     {},
     {FakeOp::fgetxattr, EIO, false},
     {0, 1000, 1000, 0600, {}},
     {0, 1, 1, 1, 0, 0, 1}},
    {"aclReplacesTheFoldersOne",
     {1000, 1000, 0640, {{kAcl, kInputAcl}}},
     {1000, 1000, 0640, true},
     {{kAcl, kFolderAcl}},
     kNoFault,
     {0, 1000, 1000, 0640, {{kAcl, kInputAcl}}},
     {0, 1, 1, 1, 1, 0, 1}},
    {"folderAclRemoved",
     {1000, 1000, 0640, {}},
     {1000, 1000, 0640, true},
     {{kAcl, kFolderAcl}},
     kNoFault,
     {0, 1000, 1000, 0640, {}},
     {0, 1, 1, 0, 0, 1, 1}},
    {"folderAclKeptIsBounded",
     {1000, 1000, 0640, {}},
     {1000, 1000, 0640, true},
     {{kAcl, kFolderAcl}},
     {FakeOp::fremovexattr, EPERM, false},
     {0, 1000, 1000, 0600, {{kAcl, kFolderAcl}}},
     {0, 1, 1, 0, 0, 1, 1}},
    {"attributesCarriedWithTheExclusions",
     {1000, 1000, 0600, kInputAttributes},
     kMadeByUser,
     {},
     kNoFault,
     {0, 1000, 1000, 0600, kCarried},
     {0, 0, 1, 3, 3, 0, 1}},
    {"attributeRefusedIsNoFailure",
     {1000, 1000, 0640, {{"user.a", "1"}}},
     kMadeByUser,
     {},
     {FakeOp::fsetxattr, EPERM, false},
     {0, 1000, 1000, 0640, {}},
     {0, 1, 1, 1, 1, 0, 1}},
    {"manyNamesListedAgain",
     {1000, 1000, 0600, manyNames()},
     kMadeByUser,
     {},
     kNoFault,
     {0, 1000, 1000, 0600, manyNames()},
     {0, 0, 3, 17, 16, 0, 1}},
    {"namesNotListedAclAskedByName",
     {1000, 1000, 0640, {{kAcl, kInputAcl}, {"user.a", "1"}}},
     kMadeByUser,
     {},
     {FakeOp::flistxattr, EIO, false},
     {0, 1000, 1000, 0640, {{kAcl, kInputAcl}}},
     {0, 1, 2, 1, 1, 0, 1}},
    {"noAttributesOnTheInputsFileSystem",
     {1000, 1000, 0600, {}},
     {1000, 1000, 0600, true},
     {{kAcl, kFolderAcl}},
     {FakeOp::flistxattr, ENOTSUP, false},
     {0, 1000, 1000, 0600, {}},
     {0, 1, 1, 0, 0, 1, 1}},
    {"chmodToNarrowFails",
     {1000, 1000, 0600, {}},
     {1000, 1000, 0644, false},
     {},
     {FakeOp::fchmod, EIO, false},
     {EIO, 1000, 1000, 0644, {}},
     {0, 1, 1, 0, 0, 0, 0}},
    {"chmodToBoundTheFoldersAclFails",
     {1000, 1000, 0600, {}},
     {1000, 1000, 0600, true},
     {},
     {FakeOp::fchmod, EROFS, false},
     {EROFS, 1000, 1000, 0600, {}},
     {0, 1, 1, 0, 0, 1, 0}},
    {"chmodToWidenFailsNarrower",
     {1000, 1000, 0644, {}},
     kMadeByUser,
     {},
     {FakeOp::fchmod, EIO, false},
     {0, 1000, 1000, 0600, {}},
     {0, 1, 1, 0, 0, 0, 1}},
    {"timesRefusedIsNoFailure",
     {1000, 1000, 0600, {}},
     kMadeByUser,
     {},
     {FakeOp::futimens, EPERM, false},
     {0, 1000, 1000, 0600, {}},
     {0, 0, 1, 0, 0, 0, 1}},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Carry, ::testing::ValuesIn(kCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// The chown first: a chown may clear bits a chmod before it set.
TEST(CarryOrder, ChownBeforeChmodBeforeTimes) {
  FakeFs fs;
  const kaltor::FileOps ops = FakeFs::ops();
  // Owner, group and bits are chosen to differ from those in kMadeByRoot, so the chown and the
  // chmod both have something to do.
  fs.writeFile("/in", "x", 0640);
  fs.setOwner("/in", 65534, 100);
  fs.writeFile("/out", "x", 0600);
  const int inFd = fs.openFd("/in", O_RDONLY);
  const int outFd = fs.openFd("/out", O_RDWR);
  struct stat st;
  ASSERT_EQ(ops.fstatat(inFd, "", &st, AT_EMPTY_PATH), 0);
  // The hooks hold this by reference and append to it as the calls come in.
  std::string order;
  fs.before(FakeOp::fchown, [&] { order += "chown "; });
  fs.before(FakeOp::fchmod, [&] { order += "chmod "; });
  fs.before(FakeOp::futimens, [&] { order += "times"; });
  EXPECT_EQ(kaltor::carryIdentity(ops, outFd, inFd, st, kMadeByRoot), 0);
  // An exact match, so a step left out fails the test as well as one out of turn.
  EXPECT_EQ(order, "chown chmod times");
  fs.closeFd(inFd);
  fs.closeFd(outFd);
}

}  // namespace
