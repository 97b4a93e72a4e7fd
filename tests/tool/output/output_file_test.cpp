// SPDX-License-Identifier: MIT
// The output file on its own: what exists on disk before and after commit and
// abort, permission bits, symlinks, refusals, the in-place fallback, devices,
// failures injected by the fake file system, and the signal handler.
#include "tool/output/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fake_fs.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"

namespace {

using kaltor::abortOutput;
using kaltor::commitOutput;
using kaltor::FileOps;
using kaltor::openOutput;
using kaltor::OutputFile;
using kaltor::posixFileOps;
using testsupport::entries;
using testsupport::exists;
using testsupport::FakeFs;
using testsupport::FakeOp;
using testsupport::inChild;
using testsupport::inodeOf;
using testsupport::permissionBits;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;
using Names = std::vector<std::string>;

// At 32 bytes this is longer than the 12 of kNew, so a write over it in place that forgot to cut
// the file would leave a 20-byte tail and fail the comparison with kNew.
const char kOld[] = "old content, which must survive\n";
const char kNew[] = "new content\n";

// Goes through the real file operations and leaves out the terminating NUL. Output opened on the
// fake file system is written with writeAll and the fake's own operations instead.
bool writeString(const OutputFile& out, const char* text) {
  return kaltor::writeAll(posixFileOps, out.fd, text, std::strlen(text)).error == 0;
}

// GoogleTest constructs the fixture anew for each test and each parameter, so tests share neither
// directory nor output state. Nothing here commits or aborts `out`; that is left to the test body.
class OutputFileTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  OutputFile out{};
};

// --- new names and existing files ---------------------------------------------------

struct UmaskCase {
  mode_t umask;
  // The permission bits left of 0666 once the mask is taken out: 022 gives 0644.
  mode_t expected;
};
// GoogleTest finds this by argument lookup and uses it to name the failing parameter. Octal keeps
// the mask readable: 077 prints as "umask 077".
void PrintTo(const UmaskCase& c, std::ostream* os) { *os << "umask 0" << std::oct << c.umask; }

// Adds WithParamInterface rather than TestWithParam, because the fixture already derives from
// ::testing::Test and a second copy of that base would be ambiguous.
class NewNameTest : public OutputFileTest, public ::testing::WithParamInterface<UmaskCase> {};

TEST_P(NewNameTest, AppearsOnlyAtCommitWithUmaskedMode) {
  const FileOps ops = posixFileOps;
  mode_t saved = umask(GetParam().umask);
  // The mask belongs to the whole process, so it is put back before the first assertion can leave
  // the test. The commit therefore runs under the saved mask, and the expected mode holds only if
  // the mask in force at the open decides it. The -1 means there is no input descriptor to compare
  // with.
  kaltor::OutputOpen opened = openOutput(&out, dir.at("new").c_str(), -1, ops);
  umask(saved);
  ASSERT_EQ(opened, kaltor::OutputOpen::kOpened);
  ASSERT_TRUE(writeString(out, kNew));
  EXPECT_FALSE(exists(dir.at("new")));
  EXPECT_EQ(out.way, &kaltor::kWriteUnnamedTemp) << "ext4 and tmpfs have O_TMPFILE";
  // A file made with O_TMPFILE has no directory entry, so even a full listing shows nothing before
  // the commit.
  EXPECT_EQ(entries(dir.path), Names{});

  ASSERT_EQ(commitOutput(&out, ops).error, 0);
  EXPECT_EQ(readFile(dir.at("new")), kNew);
  EXPECT_EQ(permissionBits(dir.at("new")), GetParam().expected);
  EXPECT_EQ(entries(dir.path), Names{"new"});
  // The first commit has to leave `out` in a state that both a further commit and an abort
  // recognise as finished; the commit then reports an error, and the abort leaves the new name
  // alone.
  EXPECT_NE(commitOutput(&out, posixFileOps).error, 0) << "a second commit must do nothing";
  abortOutput(&out, posixFileOps);
  EXPECT_EQ(readFile(dir.at("new")), kNew) << "abort after commit must not undo it";
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewNameTest,
                         ::testing::Values(UmaskCase{022, 0644}, UmaskCase{077, 0600},
                                           UmaskCase{002, 0664}, UmaskCase{0, 0666}));

class ExistingModeTest : public OutputFileTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(ExistingModeTest, ReplacedAtCommitKeepingPermissionBits) {
  writeFile(dir.at("f"), kOld, GetParam());
  // Taken before the open. The old file and its replacement exist side by side until the commit,
  // so their inode numbers cannot coincide, even where the file system reuses numbers.
  ino_t oldInode = inodeOf(dir.at("f"));
  // Among the modes below this concerns 0444 alone. Root passes the permission check, so under
  // root that mode goes through the whole replacement like the others.
  if (geteuid() != 0 && (GetParam() & S_IWUSR) == 0) {
    // The kernel refuses its owner a file without write permission, as for `>`.
    EXPECT_EQ(openOutput(&out, dir.at("f").c_str()), kaltor::OutputOpen::kRefused);
    EXPECT_EQ(readFile(dir.at("f")), kOld);
    return;
  }
  ASSERT_EQ(openOutput(&out, dir.at("f").c_str()), kaltor::OutputOpen::kOpened);
  ASSERT_TRUE(writeString(out, kNew));
  EXPECT_EQ(readFile(dir.at("f")), kOld) << "the old file must stay whole until commit";

  ASSERT_EQ(commitOutput(&out, posixFileOps).error, 0);
  EXPECT_EQ(readFile(dir.at("f")), kNew);
  EXPECT_EQ(permissionBits(dir.at("f")), GetParam());
  EXPECT_NE(inodeOf(dir.at("f")), oldInode) << "expected a rename over the name";
  EXPECT_EQ(entries(dir.path), Names{"f"});
}

// 0444 is the one mode without owner write permission, and 02750 requires the set-group-ID bit to
// be carried over along with the nine ordinary bits.
INSTANTIATE_TEST_SUITE_P(Modes, ExistingModeTest,
                         ::testing::Values(0640, 0600, 0755, 0444, 0604, 02750));

TEST_F(OutputFileTest, ReplacementKeepsOwnerWhenRunAsRoot) {
  // getpwnam returns a pointer to static storage that a later passwd lookup may overwrite, and
  // `pw` is still read after the commit. Don't put another lookup in between.
  const passwd* pw = getpwnam("nobody");
  if (geteuid() != 0 || pw == nullptr)
    KALTOR_SKIP(testsupport::nobodyLack()) << "needs root and the user nobody";
  writeFile(dir.at("f"), kOld, 04750);
  ASSERT_EQ(chown(dir.at("f").c_str(), pw->pw_uid, pw->pw_gid), 0);
  ASSERT_EQ(chmod(dir.at("f").c_str(), 04750), 0);  // chown cleared the set-user-id bit
  ASSERT_EQ(openOutput(&out, dir.at("f").c_str()), kaltor::OutputOpen::kOpened);
  ASSERT_TRUE(writeString(out, kNew));
  ASSERT_EQ(commitOutput(&out, posixFileOps).error, 0);
  struct stat st;
  ASSERT_EQ(stat(dir.at("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, pw->pw_uid);
  EXPECT_EQ(st.st_gid, pw->pw_gid);
  // Changing the owner of an executable file clears its set-user-ID bit on Linux, so the
  // replacement can show 04750 only if its mode is set after its owner.
  EXPECT_EQ(st.st_mode & 07777, 04750u);
  EXPECT_EQ(readFile(dir.at("f")), kNew);
}

// Aborts twice with bytes already written, once over an existing file and once for a new name. The
// single listing at the end covers both: neither a temporary name nor "new" may remain.
TEST_F(OutputFileTest, AbortLeavesOldFileAndNoNewName) {
  writeFile(dir.at("f"), kOld);
  ASSERT_EQ(openOutput(&out, dir.at("f").c_str()), kaltor::OutputOpen::kOpened);
  ASSERT_TRUE(writeString(out, kNew));
  abortOutput(&out, posixFileOps);
  EXPECT_EQ(readFile(dir.at("f")), kOld);

  OutputFile fresh{};
  ASSERT_EQ(openOutput(&fresh, dir.at("new").c_str()), kaltor::OutputOpen::kOpened);
  ASSERT_TRUE(writeString(fresh, kNew));
  abortOutput(&fresh, posixFileOps);
  EXPECT_EQ(entries(dir.path), Names{"f"});
}

TEST_F(OutputFileTest, LongAndDottedNames) {
  // 255 bytes is the longest name that ext4 and tmpfs accept, so a temporary name formed by adding
  // to the output's own would fail with ENAMETOOLONG.
  const std::string names[] = {std::string(255, 'n'), ".hidden", "with space", "-dash"};
  for (const std::string& name : names) {
    OutputFile o{};
    ASSERT_EQ(openOutput(&o, dir.at(name).c_str()), kaltor::OutputOpen::kOpened) << name;
    ASSERT_TRUE(writeString(o, kNew));
    ASSERT_EQ(commitOutput(&o, posixFileOps).error, 0) << name;
    EXPECT_EQ(readFile(dir.at(name)), kNew) << name;
  }
  // One entry for each name in the table, the hidden one included; a fifth would be a leftover
  // temporary file.
  EXPECT_EQ(entries(dir.path).size(), 4u);
}

// The working directory belongs to the whole process. Results are therefore kept in variables and
// asserted only after the second chdir, since a failing ASSERT before it would return and leave
// later tests in the scratch directory.
TEST_F(OutputFileTest, RelativeNameInWorkingDirectory) {
  writeFile(dir.at("f"), kOld);
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  kaltor::OutputOpen opened = openOutput(&out, "f");
  bool wrote = opened == kaltor::OutputOpen::kOpened && writeString(out, kNew);
  // The short circuit keeps commitOutput from being called on an output that was never opened.
  int committed =
      opened == kaltor::OutputOpen::kOpened && commitOutput(&out, posixFileOps).error == 0 ? 1 : 0;
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_TRUE(wrote);
  EXPECT_EQ(committed, 1);
  EXPECT_EQ(readFile(dir.at("f")), kNew);
  EXPECT_EQ(entries(dir.path), Names{"f"});
}

// --- symlinks --------------------------------------------------------------------

TEST_F(OutputFileTest, SymlinkTargetReplacedLinkStays) {
  ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0755), 0);
  writeFile(dir.at("sub/target"), kOld, 0640);
  // A relative link target is resolved from the directory holding the link, not from the working
  // directory, so this leads to sub/target under the scratch directory.
  ASSERT_EQ(symlink("sub/target", dir.at("link").c_str()), 0);
  ASSERT_EQ(symlink("link", dir.at("link2").c_str()), 0);  // a chain of two

  ASSERT_EQ(openOutput(&out, dir.at("link2").c_str()), kaltor::OutputOpen::kOpened);
  // The base is the last component after both links are followed, not the name the caller gave.
  EXPECT_STREQ(out.base, "target");
  ASSERT_TRUE(writeString(out, kNew));
  ASSERT_EQ(commitOutput(&out, posixFileOps).error, 0);

  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not tell a kept link from a
  // regular file renamed over it.
  ASSERT_EQ(lstat(dir.at("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(dir.at("link2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir.at("sub/target")), kNew);
  EXPECT_EQ(permissionBits(dir.at("sub/target")), 0640u);
  EXPECT_EQ(entries(dir.at("sub")), Names{"target"});
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // separate macro arguments.
  EXPECT_EQ(entries(dir.path), (Names{"link", "link2", "sub"}));
}

// The link exists but what it points to does not, so the output counts as a new name inside sub.
// Renaming or linking onto the given name would either destroy the link or fail.
TEST_F(OutputFileTest, DanglingSymlinkCreatesItsTarget) {
  ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir.at("sub") + "/made").c_str(), dir.at("link").c_str()), 0);
  ASSERT_EQ(openOutput(&out, dir.at("link").c_str()), kaltor::OutputOpen::kOpened);
  ASSERT_TRUE(writeString(out, kNew));
  EXPECT_FALSE(exists(dir.at("sub/made")));
  ASSERT_EQ(commitOutput(&out, posixFileOps).error, 0);
  struct stat st;
  ASSERT_EQ(lstat(dir.at("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir.at("sub/made")), kNew);
}

// --- failures at commit ------------------------------------------------------------

struct InjectedFailure {
  const char* name;
  FakeOp op;
  int error;
  const char* on;   // the name the failing call acts on ("" for any)
  // Selects which of the two temporary-file ways is exercised, since each has its own steps at
  // commit.
  bool named;       // O_TMPFILE refused: the named temporary file
  bool newNameToo;  // the step is also taken for a new name
};
void PrintTo(const InjectedFailure& c, std::ostream* os) { *os << c.name; }

class CommitFailureTest : public ::testing::TestWithParam<InjectedFailure> {};

// The failure is armed only after the open and the write have succeeded, so it strikes a step of
// the commit. The fake file system then shows the names, bytes, mode and open descriptors left
// behind.
TEST_P(CommitFailureTest, OldOutputWholeAndNoTempLeft) {
  const InjectedFailure& f = GetParam();
  FakeFs fs;
  const FileOps ops = FakeFs::ops();
  // Refused always rather than once, because the second half of the test opens another output and
  // must take the named way too.
  if (f.named) fs.failAlways(FakeOp::openTmpfile, EOPNOTSUPP);
  fs.writeFile("/f", kOld, 0640);
  OutputFile out{};
  ASSERT_EQ(openOutput(&out, "/f", -1, ops), kaltor::OutputOpen::kOpened);
  EXPECT_EQ(out.way, f.named ? &kaltor::kWriteNamedTemp : &kaltor::kWriteUnnamedTemp);
  ASSERT_EQ(kaltor::writeAll(ops, out.fd, kNew, std::strlen(kNew)).error, 0);
  fs.failOnce(f.op, f.error, f.on);
  EXPECT_NE(commitOutput(&out, ops).error, 0);
  EXPECT_EQ(fs.readFile("/f"), kOld);
  EXPECT_EQ(fs.node("/f")->mode & 07777, 0640U);
  // Checked before abortOutput runs: a failing commit has to remove its temporary name by itself.
  EXPECT_EQ(fs.names("/"), Names{"f"});
  abortOutput(&out, ops);  // what the tool does next; must not touch the old file
  EXPECT_EQ(fs.readFile("/f"), kOld);
  EXPECT_EQ(fs.openDescriptors(), 0);
  // For renameAfterLink a new name involves no rename, so the injected error would never be
  // reached and the commit would succeed.
  if (!f.newNameToo) return;

  OutputFile fresh{};
  ASSERT_EQ(openOutput(&fresh, "/new", -1, ops), kaltor::OutputOpen::kOpened);
  ASSERT_EQ(kaltor::writeAll(ops, fresh.fd, kNew, std::strlen(kNew)).error, 0);
  // The first failure was used up by the commit above, so it is armed again for this one.
  fs.failOnce(f.op, f.error, f.on);
  EXPECT_NE(commitOutput(&fresh, ops).error, 0);
  abortOutput(&fresh, ops);
  EXPECT_EQ(fs.names("/"), Names{"f"});
  EXPECT_EQ(fs.openDescriptors(), 0);
}

// The `on` field aims a failure at one file: "<tmpfile>" for the close of the unnamed temporary
// file and ".*" for that of the named one, so closing some other descriptor does not use it up. In
// the unnamed way an existing file is replaced by a link followed by a rename, which is why both
// steps have a case.
INSTANTIATE_TEST_SUITE_P(
    Steps, CommitFailureTest,
    ::testing::Values(InjectedFailure{"fsync", FakeOp::fsync, EIO, "", false, true},
                      InjectedFailure{"fsyncNamed", FakeOp::fsync, EIO, "", true, true},
                      // EINVAL is forgiven for pipes and devices only, never for a file
                      InjectedFailure{"fsyncInvalid", FakeOp::fsync, EINVAL, "", false, true},
                      InjectedFailure{"close", FakeOp::close, EIO, "<tmpfile>", false, true},
                      InjectedFailure{"closeNamed", FakeOp::close, EIO, ".*", true, true},
                      InjectedFailure{"link", FakeOp::linkat, ENOSPC, "", false, true},
                      // a new name is linked into place directly, with no rename
                      InjectedFailure{"renameAfterLink", FakeOp::renameat, EIO, "", false, false},
                      InjectedFailure{"renameNamed", FakeOp::renameat, EIO, "", true, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// --- refusals ----------------------------------------------------------------------

TEST_F(OutputFileTest, RefusedNamesCreateNothing) {
  ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0755), 0);
  writeFile(dir.at("file"), kOld);
  ASSERT_EQ(symlink("sub", dir.at("dirlink").c_str()), 0);
  ASSERT_EQ(symlink("loop", dir.at("loop").c_str()), 0);
  const Names before = entries(dir.path);
  // Directories given plainly, with a slash and through a link; a missing parent; a new name and a
  // regular file with a trailing slash; a regular file used as a directory; a link to itself,
  // which ends in ELOOP; and a path that passes through ".." to a missing directory.
  const std::string refused[] = {
      dir.at("sub"),
      dir.at("sub/"),
      dir.path,
      dir.at("dirlink"),
      dir.at("missing/out"),
      dir.at("new/"),
      dir.at("file/x"),
      dir.at("file/"),
      dir.at("loop"),
      dir.at("sub/../nowhere/x"),
  };
  for (const std::string& name : refused) {
    OutputFile o{};
    EXPECT_EQ(openOutput(&o, name.c_str()), kaltor::OutputOpen::kRefused) << name;
    EXPECT_EQ(o.fd, -1) << name;
    EXPECT_EQ(o.way, &kaltor::kWriteDirect) << name;
  }
  EXPECT_EQ(entries(dir.path), before);
  EXPECT_TRUE(entries(dir.at("sub")).empty());
  EXPECT_EQ(readFile(dir.at("file")), kOld);
}

// Base for tests that need an ordinary user's permissions, which root bypasses. The parent stays
// root and prepares the files; the work under test runs in a child switched to nobody by the
// second argument of inChild.
class AsNobodyTest : public OutputFileTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      KALTOR_SKIP(testsupport::Lack::kPrivilege) << "needs root to switch to nobody";
    // A trial child that does nothing but return 0: any other status means that the switch of user
    // itself failed, for example where the account is missing.
    if (inChild([] { return 0; }, true) != 0)
      KALTOR_SKIP(testsupport::Lack::kUser) << "cannot switch to nobody here";
  }
};

TEST_F(AsNobodyTest, UnwritableOutputsRefused) {
  writeFile(dir.at("ro"), kOld, 0644);  // root's, not writable by nobody
  // Returns 0 when the open was refused and left no descriptor. The child's exit status carries
  // the answer, because an EXPECT failing in another process would not reach this one's results.
  auto refused = [](const std::string& name) {
    return inChild(
        [&] {
          OutputFile o{};
          return openOutput(&o, name.c_str()) == kaltor::OutputOpen::kRefused && o.fd == -1 ? 0 : 1;
        },
        true);
  };
  EXPECT_EQ(refused(dir.at("ro")), 0);
  EXPECT_EQ(refused(dir.at("new")), 0) << "new name in a directory nobody may not write";
  EXPECT_EQ(readFile(dir.at("ro")), kOld);
  EXPECT_EQ(entries(dir.path), Names{"ro"});
}

// Where the output can be written but not replaced by a rename: a directory
// nobody may not write, and a sticky one holding root's file.
class InPlaceTest : public AsNobodyTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(InPlaceTest, WritableOutputWrittenInPlace) {
  // With 0755 nobody cannot create a temporary file here at all. With 01777 it can, but the sticky
  // bit forbids renaming over a file owned by root. Either way the file itself stays writable
  // through its 0666 mode.
  ASSERT_EQ(chmod(dir.path.c_str(), GetParam()), 0);
  writeFile(dir.at("f"), kOld, 0666);
  ino_t inode = inodeOf(dir.at("f"));
  // Each step of the child returns its own number, so a failing status tells how far it got: 3,
  // for instance, means that the open was right but the write failed.
  int status = inChild(
      [&] {
        OutputFile o{};
        if (openOutput(&o, dir.at("f").c_str()) != kaltor::OutputOpen::kOpened) return 1;
        if (o.way != &kaltor::kWriteInPlace || !o.regular) return 2;
        if (!writeString(o, kNew)) return 3;
        return commitOutput(&o, posixFileOps).error == 0 ? 0 : 4;
      },
      true);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(dir.at("f")), kNew);
  // The same inode shows that the existing file was written rather than replaced, the opposite of
  // what ExistingModeTest expects.
  EXPECT_EQ(inodeOf(dir.at("f")), inode);
  EXPECT_EQ(permissionBits(dir.at("f")), 0666u);
  EXPECT_EQ(entries(dir.path), Names{"f"});
}

INSTANTIATE_TEST_SUITE_P(Directories, InPlaceTest, ::testing::Values(0755, 01777),
                         [](const auto& tc) {
                           return std::string(tc.param == 0755 ? "unwritable" : "sticky");
                         });

// Writing in place would overwrite the input while it is still being read. "hard" and "f" are two
// names of one inode, so comparing names would miss the match; "g" holds equal bytes but is
// another file and has to be accepted.
TEST_F(AsNobodyTest, InPlaceOutputThatIsTheInputRefused) {
  writeFile(dir.at("f"), kOld, 0666);
  writeFile(dir.at("g"), kOld, 0666);
  ASSERT_EQ(link(dir.at("f").c_str(), dir.at("hard").c_str()), 0);
  int status = inChild(
      [&] {
        int input = open(dir.at("f").c_str(), O_RDONLY);
        OutputFile o{};
        if (openOutput(&o, dir.at("hard").c_str(), input) != kaltor::OutputOpen::kRefused ||
            o.fd != -1)
          return 1;
        OutputFile p{};
        return openOutput(&p, dir.at("g").c_str(), input) == kaltor::OutputOpen::kOpened
                   ? 0
                   : 2;  // another file
      },
      true);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(dir.at("f")), kOld);
  EXPECT_EQ(readFile(dir.at("g")), kOld) << "written in place, nothing is emptied before a write";
}

// --- outputs that are not regular files ------------------------------------------------

TEST_F(OutputFileTest, DevNullWrittenDirectly) {
  ASSERT_EQ(openOutput(&out, "/dev/null"), kaltor::OutputOpen::kOpened);
  EXPECT_EQ(out.way, &kaltor::kWriteDirect);
  // Not being a regular file is what lets the commit below forgive EINVAL from fsync; the same
  // error on a file counts as a failure.
  EXPECT_FALSE(out.regular);
  ASSERT_TRUE(writeString(out, kNew));
  EXPECT_EQ(commitOutput(&out, posixFileOps).error, 0);  // its fsync fails with EINVAL
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Runs once with a commit and once with an abort. The reader gets the bytes in both rounds, since
// what has gone into a FIFO cannot be taken back, and neither ending may unlink the FIFO.
TEST_F(OutputFileTest, FifoWrittenDirectlyAndNeverRemoved) {
  ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0644), 0);
  for (bool commit : {true, false}) {
    // The reader comes first: opening a FIFO for writing alone waits for a reader, and this one
    // thread plays both ends. O_NONBLOCK lets the read end open with no writer present. The 12
    // bytes fit in the pipe's buffer, so the write does not wait either.
    int reader = open(dir.at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OutputFile o{};
    ASSERT_EQ(openOutput(&o, dir.at("fifo").c_str()), kaltor::OutputOpen::kOpened);
    EXPECT_EQ(o.way, &kaltor::kWriteDirect);
    ASSERT_TRUE(writeString(o, kNew));
    if (commit) {
      EXPECT_EQ(commitOutput(&o, posixFileOps).error, 0);
    } else {
      abortOutput(&o, posixFileOps);
    }
    // Zeroed so that the bytes read end in a NUL, which EXPECT_STREQ needs.
    char buf[64] = {};
    EXPECT_EQ(read(reader, buf, sizeof buf), static_cast<ssize_t>(std::strlen(kNew)));
    EXPECT_STREQ(buf, kNew);
    close(reader);
    struct stat st;
    ASSERT_EQ(lstat(dir.at("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(dir.path), Names{"fifo"});
  }
}

// Opens the real device but commits through the fake operations, whose failure rules also reach
// real descriptors. The device is written directly, so there is no rename or link to go wrong; the
// close error alone must make the commit fail.
TEST_F(OutputFileTest, DeviceCloseFailureCounts) {
  ASSERT_EQ(openOutput(&out, "/dev/null"), kaltor::OutputOpen::kOpened);
  FakeFs fs;
  fs.failOnce(FakeOp::close, EIO);
  EXPECT_NE(commitOutput(&out, FakeFs::ops()).error, 0);
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// --- standard output ----------------------------------------------------------------

struct StdoutCase {
  const char* name;
  bool toFile;     // fd 1 is a regular file, else a pipe
  int fsyncError;  // the sync fails with it (0: does not)
  int closeError;  // closing the duplicate fails with it (0: does not)
  // The child's exit status: 1 when the commit succeeded, 0 when it reported an error. Statuses
  // from 10 to 13 mean that a step around the commit failed, so they cannot be mistaken for either
  // result.
  int expected;
};
void PrintTo(const StdoutCase& c, std::ostream* os) { *os << c.name; }

class StdoutTest : public OutputFileTest, public ::testing::WithParamInterface<StdoutCase> {};

// In a child, with fd 1 pointed at a pipe or a file: the commit result and that fd 1
// is still open for a message after it.
TEST_P(StdoutTest, CommitResultAndFdStaysOpen) {
  const StdoutCase& c = GetParam();
  int status = inChild([&] {
    int target = -1;
    // The read end is deliberately left open in the child. Without a reader the writes would raise
    // SIGPIPE; with one, the few bytes simply stay in the buffer.
    int pipeFds[2];
    if (c.toFile) {
      target = open(dir.at("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else if (pipe(pipeFds) == 0) {
      target = pipeFds[1];
    }
    if (target < 0 || dup2(target, 1) != 1) return 10;
    OutputFile o{};
    // A null name stands for standard output, which the output borrows: it uses fd 1 itself and
    // marks it as inherited.
    if (openOutput(&o, nullptr) != kaltor::OutputOpen::kOpened || o.fd != 1 || !o.inherited ||
        o.regular != c.toFile) {
      return 11;
    }
    if (!writeString(o, kNew)) return 12;
    FakeFs fs;  // its rules apply to real descriptors too
    if (c.fsyncError != 0) fs.failOnce(FakeOp::fsync, c.fsyncError);
    if (c.closeError != 0) fs.failOnce(FakeOp::close, c.closeError);
    int committed = commitOutput(&o, FakeFs::ops()).error == 0 ? 1 : 0;
    abortOutput(&o, posixFileOps);
    // Works only if neither the commit nor the abort closed fd 1, including the cases where
    // closing the duplicate failed.
    if (write(1, "!", 1) != 1) return 13;
    return committed;
  });
  EXPECT_EQ(status, c.expected);
  if (c.toFile) {
    // Holds for the failing cases as well: standard output is written directly, so bytes already
    // written stay there whatever the commit reports.
    EXPECT_EQ(readFile(dir.at("stdout")), std::string(kNew) + "!");
  }
}

// EINVAL from the sync separates the two kinds: a pipe cannot be synced, so it still yields 1,
// while a file yields 0. EIO on a pipe is a real error and yields 0.
INSTANTIATE_TEST_SUITE_P(Kinds, StdoutTest,
                         ::testing::Values(StdoutCase{"pipe", false, 0, 0, 1},
                                           StdoutCase{"pipeSyncInvalid", false, EINVAL, 0, 1},
                                           StdoutCase{"pipeSyncIo", false, EIO, 0, 0},
                                           StdoutCase{"pipeCloseFails", false, 0, EIO, 0},
                                           StdoutCase{"file", true, 0, 0, 1},
                                           StdoutCase{"fileSyncInvalid", true, EINVAL, 0, 0},
                                           StdoutCase{"fileCloseFails", true, 0, EIO, 0}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// The kernel hands out the lowest free descriptor, so with 0, 1 and 2 closed a plain open would
// receive one of them, and a message printed to standard error could then end up inside the output
// file.
TEST_F(OutputFileTest, ClosedStandardStreamsNeverReceiveTheOutput) {
  int status = inChild([&] {
    close(0);
    close(1);
    close(2);
    OutputFile o{};
    if (openOutput(&o, dir.at("new").c_str()) != kaltor::OutputOpen::kOpened) return 1;
    if (o.fd <= 2) return 2;
    return commitOutput(&o, posixFileOps).error == 0 ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(entries(dir.path), Names{"new"});
}

// --- signals -------------------------------------------------------------------------

class SignalTest : public OutputFileTest, public ::testing::WithParamInterface<int> {};

// Covers an existing file with bytes written, then a new name with none. Both run in a child
// because the signal ends the process.
TEST_P(SignalTest, RemovesTempAndEndsByTheSignal) {
  writeFile(dir.at("f"), kOld);
  int status = inChild([&] {
    signal(GetParam(), SIG_DFL);  // a shell may have started the test with it ignored
    OutputFile o{};
    if (openOutput(&o, dir.at("f").c_str()) != kaltor::OutputOpen::kOpened || !writeString(o, kNew))
      return 2;
    raise(GetParam());
    return 3;  // not reached when the handler runs
  });
  // Death by a signal is reported as 128 plus its number: SIGTERM, 15, gives 143. A handler that
  // cleaned up and then exited normally with a status of its own would not match.
  EXPECT_EQ(status, 128 + GetParam());
  EXPECT_EQ(readFile(dir.at("f")), kOld);
  EXPECT_EQ(entries(dir.path), Names{"f"});

  status = inChild([&] {
    signal(GetParam(), SIG_DFL);
    OutputFile o{};
    if (openOutput(&o, dir.at("new").c_str()) != kaltor::OutputOpen::kOpened) return 2;
    raise(GetParam());
    return 3;
  });
  EXPECT_EQ(status, 128 + GetParam());
  EXPECT_EQ(entries(dir.path), Names{"f"});
}

// Once committed, the output is an ordinary file that a late signal must not remove. The handler
// has no more work, so the signal has to end the process as it would have before the open.
TEST_P(SignalTest, AfterCommitTheSignalNoLongerTouchesTheOutput) {
  int status = inChild([&] {
    signal(GetParam(), SIG_DFL);
    OutputFile o{};
    if (openOutput(&o, dir.at("new").c_str()) != kaltor::OutputOpen::kOpened ||
        !writeString(o, kNew))
      return 2;
    if (commitOutput(&o, posixFileOps).error != 0) return 3;
    raise(GetParam());  // default action again: the process dies of the signal
    return 4;
  });
  EXPECT_EQ(status, 128 + GetParam());
  EXPECT_EQ(readFile(dir.at("new")), kNew);
  EXPECT_EQ(entries(dir.path), Names{"new"});
}

INSTANTIATE_TEST_SUITE_P(
    Caught, SignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& tc) {
      return std::string(tc.param == SIGTERM ? "TERM" : tc.param == SIGINT ? "INT" : "HUP");
    });

// A program started under nohup inherits SIGHUP as ignored. Installing the handler regardless
// would let a hangup end the run, so the open has to leave an ignored signal alone. The signal is
// raised between open and write to show that the output still completes.
TEST_F(OutputFileTest, SignalIgnoredAtStartStaysIgnored) {
  int status = inChild([&] {
    signal(SIGHUP, SIG_IGN);
    OutputFile o{};
    if (openOutput(&o, dir.at("new").c_str()) != kaltor::OutputOpen::kOpened) return 2;
    raise(SIGHUP);
    if (!writeString(o, kNew)) return 3;
    return commitOutput(&o, posixFileOps).error == 0 ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(dir.at("new")), kNew);
}

}  // namespace
