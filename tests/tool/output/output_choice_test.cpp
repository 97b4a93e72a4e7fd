// SPDX-License-Identifier: MIT
// How the output is written, decided before the first byte, on the fake file
// system: an unnamed temporary file where O_TMPFILE and /proc/self/fd serve,
// the named one where they do not, in place where access cannot be carried
// over or the file is mounted over another; and names that change while they
// are looked at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fake_fs.h"
#include "tool/output/output_file.h"

namespace {

using kaltor::abortOutput;
using kaltor::commitOutput;
using kaltor::openOutput;
using kaltor::OutputFile;
using testsupport::FakeFs;
using testsupport::FakeOp;
using Names = std::vector<std::string>;

// 33 bytes against the 12 of kNew, so a write over the old file leaves a tail of 21 bytes until
// something cuts it off. The tests tell a truncated file from an overwritten one by that tail.
const char kOld[] = "old content, longer than the new\n";
const char kNew[] = "new content\n";
const char kAcl[] = "system.posix_acl_access";

struct ChoiceCase {
  const char* name;
  std::function<void(FakeFs&)> setUp;  // "/o/out" holds kOld (0640, uid 7, gid 8) before it
  const kaltor::OutputWay* way;        // the way chosen
  bool visibleName;                    // a temporary name shows in "/o" during the run
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// message, where it would otherwise dump the struct's bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class OutputChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Each case runs twice on a fresh fake file system, once to commit and once to abort, because the
// choice of way must leave the same owner, mode, ACL and folder contents behind on both paths.
TEST_P(OutputChoice, ChosenUpFrontThenCommittedOrAborted) {
  const ChoiceCase& c = GetParam();
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "abort");
    FakeFs fs;
    const kaltor::FileOps ops = FakeFs::ops();
    fs.mkdir("/o");
    fs.writeFile("/o/out", kOld, 0640);
    fs.setOwner("/o/out", 7, 8);
    // Runs after the file has its content and owner, since some cases change that very file (an
    // ACL, a mount) and the failures set here should meet openOutput, not the preparation.
    c.setUp(fs);
    // Taken after setUp; empty in the cases that set no ACL, so the comparison at the end also
    // catches an ACL that was added to the output.
    const std::optional<std::string> acl = fs.xattr("/o/out", kAcl);

    OutputFile out{};
    ASSERT_EQ(openOutput(&out, "/o/out", -1, ops), kaltor::OutputOpen::kOpened);
    EXPECT_EQ(out.way, c.way);
    EXPECT_EQ(fs.readFile("/o/out"), kOld) << "nothing is emptied before the first write";
    ASSERT_EQ(kaltor::writeAll(ops, out.fd, kNew, std::strlen(kNew)).error, 0);
    // A named temporary file stands beside "out", which makes two names. An unnamed one has no
    // entry in the folder, and writing in place makes none, so one name remains.
    EXPECT_EQ(fs.names("/o").size(), c.visibleName ? 2U : 1U);
    if (commit) {
      ASSERT_EQ(commitOutput(&out, ops).error, 0);
      EXPECT_EQ(fs.readFile("/o/out"), kNew);
    } else {
      abortOutput(&out, ops);
      // Aborting cannot undo a write in place: the 12 new bytes stay, followed by old bytes 12 to
      // 32, " longer than the new" and its newline. The temporary ways have not touched the old
      // file, so it is whole.
      EXPECT_EQ(fs.readFile("/o/out"), c.way == &kaltor::kWriteInPlace
                                           ? kNew + std::string(kOld).substr(std::strlen(kNew))
                                           : kOld);
    }
    const testsupport::FakeNode* node = fs.node("/o/out");
    EXPECT_EQ(node->mode & 07777, 0640U);
    EXPECT_EQ(node->uid, 7U);
    EXPECT_EQ(node->gid, 8U);
    EXPECT_EQ(fs.xattr("/o/out", kAcl), acl);
    EXPECT_EQ(fs.names("/o"), Names{"out"});
    // Commit and abort must each close whatever openOutput opened, the folder included.
    EXPECT_EQ(fs.openDescriptors(), 0);
  }
}

// The first four cases can use a temporary file, unnamed if possible and named otherwise. In the
// rest the temporary file cannot be given the old owner, mode or ACL, cannot be made at all, or
// cannot replace a mount point; writing into the existing file keeps its attributes without
// setting them.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputChoice,
    ::testing::Values(
        ChoiceCase{"unnamedTemporaryFile", [](FakeFs&) {}, &kaltor::kWriteUnnamedTemp, false},
        ChoiceCase{"aclCarriedOver",
                   [](FakeFs& fs) { fs.setXattr("/o/out", kAcl, std::string(28, 'a')); },
                   &kaltor::kWriteUnnamedTemp, false},
        ChoiceCase{"noTmpfileNamedFromTheStart",
                   [](FakeFs& fs) { fs.failAlways(FakeOp::openTmpfile, EOPNOTSUPP); },
                   &kaltor::kWriteNamedTemp, true},
        ChoiceCase{"noProcNamedFromTheStart", [](FakeFs& fs) { fs.noProc = true; },
                   &kaltor::kWriteNamedTemp, true},
        ChoiceCase{"ownerNotKeptInPlace", [](FakeFs& fs) { fs.failAlways(FakeOp::fchown, EPERM); },
                   &kaltor::kWriteInPlace, false},
        ChoiceCase{"aclRefusedInPlace",
                   [](FakeFs& fs) {
                     fs.setXattr("/o/out", kAcl, std::string(28, 'a'));
                     // The same ACL is carried over in aclCarriedOver; here only setting it on the
                     // temporary file fails.
                     fs.failAlways(FakeOp::fsetxattr, EPERM);
                   },
                   &kaltor::kWriteInPlace, false},
        ChoiceCase{"aclTooLargeInPlace",
                   [](FakeFs& fs) { fs.setXattr("/o/out", kAcl, std::string(8004, 'a')); },
                   &kaltor::kWriteInPlace, false},
        ChoiceCase{"inheritedAclNotRemovableInPlace",
                   [](FakeFs& fs) { fs.failAlways(FakeOp::fremovexattr, EPERM); },
                   &kaltor::kWriteInPlace, false},
        ChoiceCase{"modeRefusedInPlace", [](FakeFs& fs) { fs.failAlways(FakeOp::fchmod, EPERM); },
                   &kaltor::kWriteInPlace, false},
        ChoiceCase{"noTemporaryFileInPlace",
                   [](FakeFs& fs) {
                     fs.failAlways(FakeOp::openTmpfile, EOPNOTSUPP);
                     // The pattern limits the failure to temporary names, so "/o/out" itself can
                     // still be opened for writing in place.
                     fs.failAlways(FakeOp::openat, EACCES, ".out.*");
                   },
                   &kaltor::kWriteInPlace, false},
        ChoiceCase{"mountedOverInPlace", [](FakeFs& fs) { fs.setMountRoot("/o/out"); },
                   &kaltor::kWriteInPlace, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Names that change between the kernel's look-up and the tool's own, or before
// the commit: refused, or the commit fails, and what another process put there
// stays as it is.
TEST(OutputRace, FileSwappedWhileLookedAtIsRefused) {
  FakeFs fs;
  fs.mkdir("/o");
  fs.writeFile("/o/out", kOld);
  // After the kernel's look-up (openat O_PATH, its fstat), before the walk's.
  fs.before(
      FakeOp::fstatat,
      [&] {
        // Removing before writing puts a different file under the same name, rather than new
        // content into the same file.
        fs.remove("/o/out");
        fs.writeFile("/o/out", "planted");
      },
      1);
  OutputFile out{};
  // No abortOutput follows a refusal: openOutput has to close its own descriptors before it
  // returns, as the count below checks.
  EXPECT_EQ(openOutput(&out, "/o/out", -1, FakeFs::ops()), kaltor::OutputOpen::kRefused);
  EXPECT_EQ(fs.readFile("/o/out"), "planted");
  EXPECT_EQ(fs.openDescriptors(), 0);
}

TEST(OutputRace, FileGoneBeforeItIsOpenedLeavesNoName) {
  FakeFs fs;
  fs.mkdir("/o");
  fs.writeFile("/o/out", kOld);
  // Opens: the folder, the kernel's look-up, then the file itself.
  fs.before(
      FakeOp::openat, [&] { fs.remove("/o/out"); }, 2);
  OutputFile out{};
  EXPECT_EQ(openOutput(&out, "/o/out", -1, FakeFs::ops()), kaltor::OutputOpen::kRefused);
  // An empty folder shows two things: the late open did not create "/o/out" anew, and no temporary
  // name was left.
  EXPECT_EQ(fs.names("/o"), Names{});
  EXPECT_EQ(fs.openDescriptors(), 0);
}

TEST(OutputRace, NewNameTakenMeanwhileIsNotReplaced) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    FakeFs fs;
    const kaltor::FileOps ops = FakeFs::ops();
    // Without O_TMPFILE the named temporary file is used, so both ways of giving the finished file
    // its name are tried against a name already taken.
    if (named) fs.failAlways(FakeOp::openTmpfile, EOPNOTSUPP);
    fs.mkdir("/o");
    OutputFile out{};
    ASSERT_EQ(openOutput(&out, "/o/new", -1, ops), kaltor::OutputOpen::kOpened);
    ASSERT_EQ(kaltor::writeAll(ops, out.fd, kNew, std::strlen(kNew)).error, 0);
    // "/o/new" did not exist when the output was opened, so the commit may only create that name,
    // not replace what has appeared under it.
    fs.writeFile("/o/new", "someone else's");
    EXPECT_NE(commitOutput(&out, ops).error, 0);
    // A failed commit still needs the abort, after which no temporary name may remain beside
    // "new".
    abortOutput(&out, ops);
    EXPECT_EQ(fs.readFile("/o/new"), "someone else's");
    EXPECT_EQ(fs.names("/o"), Names{"new"});
  }
}

TEST(OutputDescriptor, NamesOfOpenDescriptorsAreWrittenThrough) {
  FakeFs fs;
  const kaltor::FileOps ops = FakeFs::ops();
  fs.writeFile("/log", "earlier line\n");
  fs.writeFile("/in", "input");
  const int log = ops.openat(AT_FDCWD, "/log", O_WRONLY | O_APPEND, 0);
  const int input = ops.openat(AT_FDCWD, "/in", O_RDONLY, 0);
  // A second descriptor on the input's file, with its own number and open for writing: it can be
  // recognised as the input only by comparing the files, not the descriptor numbers.
  const int writableInput = ops.openat(AT_FDCWD, "/in", O_WRONLY, 0);
  const std::vector<std::string> prefixes = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                             "/proc/" + std::to_string(getpid()) + "/fd/"};
  for (const std::string& prefix : prefixes) {
    OutputFile out{};
    ASSERT_EQ(openOutput(&out, (prefix + std::to_string(log)).c_str(), input, ops),
              kaltor::OutputOpen::kOpened);
    // The caller's own descriptor is used, not a duplicate or a new open of the file.
    EXPECT_EQ(out.fd, log);
    ASSERT_EQ(kaltor::writeAll(ops, out.fd, kNew, std::strlen(kNew)).error, 0);
    ASSERT_EQ(commitOutput(&out, ops).error, 0);
    // On a closed descriptor fcntl returns -1, whose access bits are all set and so differ from
    // O_WRONLY. The next prefix also needs this descriptor still open.
    EXPECT_EQ(ops.fcntl(log, F_GETFL, 0) & O_ACCMODE, O_WRONLY) << "never closed";

    // No input is passed (-1), so the refusal comes from the read-only access mode and not from
    // being the input.
    EXPECT_EQ(openOutput(&out, (prefix + std::to_string(input)).c_str(), -1, ops),
              kaltor::OutputOpen::kRefused)
        << "not open for writing";
    EXPECT_EQ(openOutput(&out, (prefix + std::to_string(writableInput)).c_str(), input, ops),
              kaltor::OutputOpen::kIsInput);
    EXPECT_EQ(openOutput(&out, (prefix + "999").c_str(), -1, ops), kaltor::OutputOpen::kRefused);
  }
  // One kNew for each of the four prefixes, 13 + 4 * 12 = 61 bytes: neither opening nor committing
  // cut the earlier line.
  EXPECT_EQ(fs.readFile("/log"), std::string("earlier line\n") + kNew + kNew + kNew + kNew);
  EXPECT_EQ(fs.readFile("/in"), "input");
}

}  // namespace
