// SPDX-License-Identifier: MIT
// --recursive's walk through the file seam: its order, the links it leaves,
// and a tree changed under it between two of its calls, on the fake file
// system, with the order checked against a real folder too.
#include "tool/start/folder_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_fs.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tool_in_process.h"

namespace {

using kaltor::FileOps;
using kaltor::WalkItem;
using kaltor::WalkStep;
using testsupport::FakeFs;
using testsupport::FakeOp;
using Lines = std::vector<std::string>;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Each item of the walk over `path` (shown as `path`) as a line: "file NAME",
// "other NAME", "failed NAME: REASON", and "cannot start: REASON".
Lines walkLines(const FileOps& ops, const std::string& path) {
  const int fd = ops.openat(AT_FDCWD, path.c_str(), kFolderFlags, 0);
  if (fd < 0) return {"cannot open: " + std::string(std::strerror(errno))};
  kaltor::FolderWalk walk;
  int error = 0;
  if (!kaltor::startWalk(&walk, fd, path.c_str(), ops, &error)) {
    return {"cannot start: " + std::string(std::strerror(error))};
  }
  Lines lines;
  for (;;) {
    const WalkItem item = kaltor::nextInWalk(&walk, ops);
    if (item.step == WalkStep::kEnd) break;
    if (item.step == WalkStep::kFile) {
      // The item must open from its folder under its own name.
      struct stat st;
      EXPECT_EQ(ops.fstatat(item.dirFd, item.name, &st, AT_SYMLINK_NOFOLLOW), 0) << item.shown;
      lines.push_back("file " + std::string(item.shown));
    } else if (item.step == WalkStep::kOther) {
      lines.push_back("other " + std::string(item.shown));
    } else {
      lines.push_back("failed " + std::string(item.shown) + ": " + std::strerror(item.error));
    }
  }
  kaltor::endWalk(&walk, ops);
  return lines;
}

// Names that sort differently bytewise, by locale and by length; a folder
// whose name is the start of a file's; links to a folder and to nothing.
void buildOrderTree(const std::function<void(const std::string&)>& folder,
                    const std::function<void(const std::string&)>& file,
                    const std::function<void(const std::string&, const std::string&)>& link) {
  folder("t");
  for (const char* f : {"t/B", "t/a-b", "t/\xc3\xa9", "t/Z", "t/a.", "t/ab"}) file(f);
  folder("t/a");
  file("t/a/x");
  folder("t/a/deep");
  file("t/a/deep/y");
  folder("t/empty");
  link("a", "t/link-to-folder");
  link("nowhere", "t/link-to-nothing");
  link("B", "t/a/link-to-file");
}

const Lines kOrder = {
    "file t/B",  "file t/Z",  "file t/a/deep/y", "file t/a/x",      "file t/a-b",
    "file t/a.", "file t/ab", "other t/fifo",    "file t/\xc3\xa9",
};

TEST(FolderWalk, NamesInByteOrderDepthFirstLinksLeftOnTheFakeAndARealFolder) {
  {
    FakeFs fs;
    buildOrderTree([&](const std::string& p) { fs.mkdir("/" + p); },
                   [&](const std::string& p) { fs.writeFile("/" + p, "x"); },
                   [&](const std::string& to, const std::string& p) { fs.symlink(to, "/" + p); });
    fs.mkfifo("/t/fifo");
    Lines expected = kOrder;
    for (std::string& line : expected) {
      const std::size_t space = line.find(' ');
      line = line.substr(0, space + 1) + '/' + line.substr(space + 1);
    }
    EXPECT_EQ(walkLines(FakeFs::ops(), "/t"), expected);
    EXPECT_EQ(fs.openDescriptors(), 0) << "every folder closed at the end";
  }
  testsupport::ScratchDir dir;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  buildOrderTree([](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p; },
                 [](const std::string& p) { testsupport::writeFile(p, "x"); },
                 [](const std::string& to, const std::string& p) {
                   ASSERT_EQ(symlink(to.c_str(), p.c_str()), 0) << p;
                 });
  ASSERT_EQ(mkfifo("t/fifo", 0644), 0);
  EXPECT_EQ(walkLines(kaltor::posixFileOps, "t"), kOrder);
  ASSERT_EQ(chdir("/"), 0);
}

// A tree where t/a holds a file and t/elsewhere one the walk must not reach
// through t/a.
void buildSwapTree(FakeFs* fs) {
  fs->mkdir("/t");
  fs->mkdir("/t/a");
  fs->writeFile("/t/a/mine", "x");
  fs->writeFile("/t/b", "x");
  fs->mkdir("/elsewhere");
  fs->writeFile("/elsewhere/theirs", "x");
}

void swapForLink(FakeFs* fs) {
  FakeFs::ops().renameat(AT_FDCWD, "/t/a", AT_FDCWD, "/t-a-moved", 0);
  fs->symlink("../elsewhere", "/t/a");
}

struct ChangeCase {
  const char* name;
  FakeOp before;  // the walk's call the change comes just before
  int skip;       // after this many of them
  std::function<void(FakeFs*)> change;
  Lines expected;
};

TEST(FolderWalk, ATreeChangedBetweenTwoCallsIsNeverFollowedAndAFolderGoneIsSaid) {
  const Lines untouched = {"file /t/a/mine", "file /t/b"};
  const std::vector<ChangeCase> cases = {
      {"nothing changed", FakeOp::fstatat, 0, [](FakeFs*) {}, untouched},
      // The look-up of t/a then sees a link, skipped as links are.
      {"a folder swapped for a link after its folder was read",
       FakeOp::fstatat,
       0,
       swapForLink,
       {"file /t/b"}},
      // The look-up saw a folder; the open, with O_NOFOLLOW, does not follow.
      {"a folder swapped for a link between its look-up and its open",
       FakeOp::openat,
       0,
       swapForLink,
       {"file /t/b"}},
      {"a folder removed after its folder was read",
       FakeOp::fstatat,
       0,
       [](FakeFs* fs) {
         fs->remove("/t/a/mine");
         fs->remove("/t/a");
       },
       {"failed /t/a: No such file or directory", "file /t/b"}},
      {"a folder renamed after its folder was read",
       FakeOp::fstatat,
       0,
       [](FakeFs*) { FakeFs::ops().renameat(AT_FDCWD, "/t/a", AT_FDCWD, "/t/c", 0); },
       {"failed /t/a: No such file or directory", "file /t/b"}},
      {"a folder renamed between its look-up and its open",
       FakeOp::openat,
       0,
       [](FakeFs*) { FakeFs::ops().renameat(AT_FDCWD, "/t/a", AT_FDCWD, "/t/c", 0); },
       {"failed /t/a: No such file or directory", "file /t/b"}},
      // Its files are still reached through its descriptor.
      {"a folder renamed once entered", FakeOp::fstatat, 1,
       [](FakeFs*) { FakeFs::ops().renameat(AT_FDCWD, "/t/a", AT_FDCWD, "/t/c", 0); }, untouched},
      {"a file removed after its folder was read",
       FakeOp::fstatat,
       2,
       [](FakeFs* fs) { fs->remove("/t/b"); },
       {"file /t/a/mine"}},
      {"a file swapped for a folder after its folder was read",
       FakeOp::fstatat,
       2,
       [](FakeFs* fs) {
         fs->remove("/t/b");
         fs->mkdir("/t/b");
         fs->writeFile("/t/b/inside", "x");
       },
       {"file /t/a/mine", "file /t/b/inside"}},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFs fs;
    buildSwapTree(&fs);
    const int root = FakeFs::ops().openat(AT_FDCWD, "/t", kFolderFlags, 0);
    ASSERT_GE(root, 0);
    fs.before(
        c.before, [&] { c.change(&fs); }, c.skip);
    kaltor::FolderWalk walk;
    int error = 0;
    ASSERT_TRUE(kaltor::startWalk(&walk, root, "/t", FakeFs::ops(), &error));
    Lines lines;
    for (WalkItem item = kaltor::nextInWalk(&walk, FakeFs::ops()); item.step != WalkStep::kEnd;
         item = kaltor::nextInWalk(&walk, FakeFs::ops())) {
      lines.push_back(item.step == WalkStep::kFile
                          ? "file " + std::string(item.shown)
                          : "failed " + std::string(item.shown) + ": " + std::strerror(item.error));
    }
    kaltor::endWalk(&walk, FakeFs::ops());
    EXPECT_EQ(lines, c.expected);
    EXPECT_EQ(fs.openDescriptors(), 0);
  }
}

struct RefusalCase {
  const char* name;
  FakeOp op;
  int error;
  const char* on;  // the folder the call is on
  Lines expected;
};

TEST(FolderWalk, AFolderThatCannotBeReadIsSaidWithItsReasonAndTheWalkGoesOn) {
  const std::vector<RefusalCase> cases = {
      {"a subfolder's open",
       FakeOp::openat,
       EACCES,
       "a",
       {"failed /t/a: Permission denied", "file /t/b"}},
      {"a subfolder's read",
       FakeOp::readFolder,
       EIO,
       "a",
       {"failed /t/a: Input/output error", "file /t/b"}},
      {"a subfolder's read, memory",
       FakeOp::readFolder,
       ENOMEM,
       "a",
       {"failed /t/a: Cannot allocate memory", "file /t/b"}},
      {"an entry's look-up",
       FakeOp::fstatat,
       EACCES,
       "b",
       {"file /t/a/mine", "failed /t/b: Permission denied"}},
      {"the walk's own folder",
       FakeOp::readFolder,
       EACCES,
       "t",
       {"cannot start: Permission denied"}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFs fs;
    buildSwapTree(&fs);
    fs.failOnce(c.op, c.error, c.on);
    EXPECT_EQ(walkLines(FakeFs::ops(), "/t"), c.expected);
    EXPECT_EQ(fs.openDescriptors(), 0);
  }
}

// A folder read in several calls, with names added and removed between
// them: each name there throughout is taken once.
TEST(FolderWalk, AFolderReadInManyCallsTakesEachNameOnce) {
  FakeFs fs;
  fs.mkdir("/t");
  Lines expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "file-" + std::to_string(100000 + i) + std::string(40, 'n');
    fs.writeFile("/t/" + name, "");
    expected.push_back("file /t/" + name);
  }
  fs.before(
      FakeOp::readFolder,
      [&] {
        fs.remove("/t/file-100000" + std::string(40, 'n'));
        fs.writeFile("/t/added", "");
      },
      1);
  const Lines lines = walkLines(FakeFs::ops(), "/t");
  EXPECT_GE(fs.calls(FakeOp::readFolder), 4) << "the folder is read in more than one call";
  // A name gone is not taken; "added" may or may not be seen.
  std::erase(expected, "file /t/file-100000" + std::string(40, 'n'));
  Lines seen = lines;
  std::erase(seen, "file /t/added");
  EXPECT_EQ(seen, expected);
}

long long frozenClock() { return 1767225600; }

// What the user reads of a folder gone under the walk.
TEST(FolderWalk, AFolderGoneDuringTheWalkIsNamedByTheToolAndTheOthersAreTaken) {
  FakeFs fs;
  buildSwapTree(&fs);
  // After the first read of t, which had every name, and before the last.
  fs.before(
      FakeOp::readFolder,
      [&] {
        fs.remove("/t/a/mine");
        fs.remove("/t/a");
      },
      1);
  int pw[2];
  ASSERT_EQ(pipe(pw), 0);
  ASSERT_EQ(write(pw[1], "pw\n", 3), 3);
  close(pw[1]);
  const testsupport::ToolResult r = testsupport::runTool(
      {"--passphrase-fd", std::to_string(pw[0]), "--encipher", "--suffix=.kal", "--recursive", "t"},
      {frozenClock, 2147483647}, FakeFs::ops());
  close(pw[0]);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.said, "kaltor: t/a: cannot read the folder: No such file or directory\n");
  EXPECT_EQ(fs.names("/t"), (std::vector<std::string>{"b", "b.kal"}));
}

// In use on the heap, as the C library counts it: small blocks and mapped ones.
long long heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long long>(m.uordblks + m.hblkhd);
}

long long gPeak = 0;

// The fake's readFolder, with the heap looked at before each call: the
// walk's names grow between them.
ssize_t readFolderWatched(int fd, void* buf, std::size_t size) {
  gPeak = std::max(gPeak, heapInUse());
  return FakeFs::ops().readFolder(fd, buf, size);
}

// The walk holds each level's names: 100,000 of them in one folder cost a
// few MiB, far under the call's budget of 32 MiB; of NAME_MAX bytes each,
// whose text alone is 24 MiB, still under it.
TEST(FolderWalk, AFolderOfAHundredThousandNamesStaysWithinItsMemory) {
  struct SizeCase {
    std::size_t length;  // of each name
    long long most;      // bytes the walk may hold at its peak
  };
  for (const SizeCase c : {SizeCase{16, 4LL << 20}, SizeCase{255, 32LL << 20}}) {
    SCOPED_TRACE(c.length);
    FakeFs fs;
    fs.mkdir("/t");
    fs.mkdir("/t/sub");
    fs.writeFile("/t/sub/last", "");
    for (int i = 0; i < 100000; ++i) {
      std::string name = std::to_string(1000000 + i);
      name.resize(c.length, 'n');
      fs.writeFile("/t/" + name, "");
    }
    FileOps ops = FakeFs::ops();
    ops.readFolder = readFolderWatched;
    const int fd = ops.openat(AT_FDCWD, "/t", kFolderFlags, 0);
    ASSERT_GE(fd, 0);
    const long long before = heapInUse();
    gPeak = before;
    kaltor::FolderWalk walk;
    int error = 0;
    ASSERT_TRUE(kaltor::startWalk(&walk, fd, "/t", ops, &error));
    const long long held = heapInUse() - before;
    long long files = 0;
    for (WalkItem item = kaltor::nextInWalk(&walk, ops); item.step != WalkStep::kEnd;
         item = kaltor::nextInWalk(&walk, ops)) {
      files += item.step == WalkStep::kFile ? 1 : 0;
    }
    kaltor::endWalk(&walk, ops);
    EXPECT_EQ(files, 100001);
    const long long peak = std::max(gPeak, before + held) - before;
    EXPECT_LE(peak, c.most);
    EXPECT_LE(held, static_cast<long long>(100000 * (c.length + 2 + sizeof(char*)) * 5 / 4))
        << "what was not taken of the names' room is given back";
    std::printf("[ figures  ] 100000 names of %zu bytes: held %.1f MiB, peak %.1f MiB\n", c.length,
                static_cast<double>(held) / (1 << 20), static_cast<double>(peak) / (1 << 20));
  }
}

}  // namespace
