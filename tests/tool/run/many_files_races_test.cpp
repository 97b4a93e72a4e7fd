// SPDX-License-Identifier: MIT
// Many files against another user who plants things at the names the call
// will use, between any two of its steps, on the fake file system: a link to
// a file outside the tree, a FIFO or a file of theirs at an output's name is
// never written through or opened; without --force it stays and the file is
// refused, with --force the name itself is replaced. And --rm keeps an input
// that changed after it was read, and says every sync that failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_fs.h"
#include "tests/support/tool_in_process.h"
#include "tool/run/many_files.h"

namespace {

using testsupport::FakeFs;
using testsupport::FakeOp;
using Names = std::vector<std::string>;

// Runs kaltor with `args` on the fake file system, the passphrase "pw" on a pipe.
testsupport::ToolResult run(const std::vector<std::string>& args) {
  return testsupport::runWithPassphrase(args, FakeFs::ops());
}

enum class Plant { kLinkOut, kFifo, kFile };

const char* nameOf(Plant p) {
  switch (p) {
    case Plant::kLinkOut:
      return "a link to a file outside the tree";
    case Plant::kFifo:
      return "a FIFO";
    case Plant::kFile:
      return "another user's file";
  }
  return "";
}

// Puts `p` at /t/b.kal unless something is there already.
void plant(FakeFs* fs, Plant p) {
  if (fs->exists("/t/b.kal")) return;
  switch (p) {
    case Plant::kLinkOut:
      fs->symlink("../victim", "/t/b.kal");
      break;
    case Plant::kFifo:
      fs->mkfifo("/t/b.kal");
      break;
    case Plant::kFile:
      fs->writeFile("/t/b.kal", "planted", 0666);
      fs->setOwner("/t/b.kal", 65534, 65534);
      break;
  }
}

// A planted thing is still what was planted.
void expectPlanted(const FakeFs& fs, Plant p) {
  const testsupport::FakeNode* node = fs.node("/t/b.kal", false);
  ASSERT_NE(node, nullptr);
  switch (p) {
    case Plant::kLinkOut:
      EXPECT_TRUE(S_ISLNK(node->mode));
      break;
    case Plant::kFifo:
      EXPECT_TRUE(S_ISFIFO(node->mode));
      break;
    case Plant::kFile:
      EXPECT_EQ(fs.readFile("/t/b.kal"), "planted");
      EXPECT_EQ(node->uid, 65534u);
      break;
  }
}

// Every step of the call that a planting could precede: each call of each of
// these operations, up to the first few.
const FakeOp kSteps[] = {FakeOp::openat, FakeOp::fstatat, FakeOp::read,    FakeOp::write,
                         FakeOp::fsync,  FakeOp::linkat,  FakeOp::renameat};

TEST(ManyFilesRaces, APlantingBeforeAnyStepIsNeverWrittenThrough) {
  for (const bool force : {false, true}) {
    for (const Plant p : {Plant::kLinkOut, Plant::kFifo, Plant::kFile}) {
      for (const FakeOp op : kSteps) {
        for (int skip = 0; skip < 6; ++skip) {
          SCOPED_TRACE(std::string(nameOf(p)) + (force ? ", --force" : "") + ", before call " +
                       std::to_string(skip) + " of op " + std::to_string(static_cast<int>(op)));
          FakeFs fs;
          fs.writeFile("/victim", "root's own", 0600);
          fs.mkdir("/t", 0777);
          fs.writeFile("/t/a", "aaa", 0640);
          fs.writeFile("/t/b", "bbbb", 0600);
          fs.before(
              op, [&fs, p] { plant(&fs, p); }, skip);
          std::vector<std::string> args = {"--encipher", "--suffix=.kal", "--recursive", "t"};
          if (force) args.push_back("--force");
          const testsupport::ToolResult r = run(args);
          EXPECT_EQ(fs.readFile("/victim"), "root's own");
          EXPECT_EQ(fs.names("/"), (Names{"t", "victim"}));
          if (!fs.exists("/t/a.kal") || !fs.exists("/t/b.kal")) {
            ADD_FAILURE() << "an output missing: " << r.said;
            continue;
          }
          EXPECT_EQ(fs.readFile("/t/a.kal").size(), 32u);
          const testsupport::FakeNode* out = fs.node("/t/b.kal", false);
          const bool ours = S_ISREG(out->mode) && fs.readFile("/t/b.kal").size() == 32u;
          if (force || ours) {
            // Replaced by the rename, or planted too late to be anything but
            // what the walk found (then skipped, or refused as existing).
            if (ours) {
              EXPECT_EQ(out->mode & 07777, 0600u);
            } else {
              expectPlanted(fs, p);
            }
            continue;
          }
          expectPlanted(fs, p);
          EXPECT_EQ(r.status, 1);
          // A FIFO planted before the walk read the folder is found there too.
          const std::string exists =
              "kaltor: t/b.kal: already exists; give --force to replace it\n";
          EXPECT_TRUE(r.said == exists ||
                      (p == Plant::kFifo &&
                       r.said == exists + "kaltor: t/b.kal: not a regular file; skipped\n"))
              << r.said;
        }
      }
    }
  }
}

// A folder at the output's name is never replaced, with or without --force.
TEST(ManyFilesRaces, AFolderAtTheOutputNameIsRefused) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "");
    FakeFs fs;
    fs.writeFile("/b", "bbbb", 0600);
    fs.before(FakeOp::write, [&fs] { fs.mkdir("/b.kal", 0755); });
    std::vector<std::string> args = {"--encipher", "--suffix=.kal", "b"};
    if (force) args.push_back("--force");
    const testsupport::ToolResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(S_ISDIR(fs.node("/b.kal")->mode));
    EXPECT_EQ(fs.names("/"), (Names{"b", "b.kal"}));
    EXPECT_TRUE(testsupport::saysOneLine(
        r.said, force ? "kaltor: b.kal: cannot open: " : "kaltor: b.kal: already exists"))
        << r.said;
  }
}

struct RemovalCase {
  const char* name;
  std::function<void(FakeFs*)> setUp;
  int status;
  const char* said;
  Names left;
};

TEST(ManyFilesRaces, RmRemovesOnlyAnUnchangedInputAfterItsOutputIsSyncedInPlace) {
  const std::vector<RemovalCase> cases = {
      {"nothing in the way", [](FakeFs*) {}, 0, "", {"a.kal", "b.kal"}},
      {"a line appended to b after its read",
       [](FakeFs* fs) {
         fs->before(
             FakeOp::linkat, [fs] { fs->append("/b", "more\n"); }, 1);
       },
       1,
       "kaltor: b: changed after it was read; not removed\n",
       {"a.kal", "b", "b.kal"}},
      {"b replaced by another file",
       [](FakeFs* fs) {
         fs->before(
             FakeOp::linkat,
             [fs] {
               fs->remove("/b");
               fs->writeFile("/b", "bbbb", 0600);
             },
             1);
       },
       1,
       "kaltor: b: changed after it was read; not removed\n",
       {"a.kal", "b", "b.kal"}},
      {"the folder's sync after the outputs are in place",
       [](FakeFs* fs) { fs->failOnce(FakeOp::fsync, EIO, "."); },
       1,
       "kaltor: a: not removed, as its output's folder could not be synced: Input/output error\n"
       "kaltor: b: not removed, as its output's folder could not be synced: Input/output error\n",
       {"a", "a.kal", "b", "b.kal"}},
      {"the folder's sync after the removals",
       [](FakeFs* fs) { fs->failOnce(FakeOp::fsync, EIO, ".", 1); },
       1,
       "kaltor: a: removed, but its folder could not be synced: Input/output error\n"
       "kaltor: b: removed, but its folder could not be synced: Input/output error\n",
       {"a.kal", "b.kal"}},
  };
  for (const RemovalCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFs fs;
    fs.writeFile("/a", "aaa", 0640);
    fs.writeFile("/b", "bbbb", 0600);
    c.setUp(&fs);
    const testsupport::ToolResult r = run({"--encipher", "--suffix=.kal", "--rm", "a", "b"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.said, c.said);
    EXPECT_EQ(fs.names("/"), c.left);
  }
}

// Where no unnamed file can be had or linked, a named temporary file takes
// its place, private from its first instant; the outputs are the same.
TEST(ManyFilesRaces, WithoutUnnamedFilesANamedOneIsPrivateFromItsFirstInstant) {
  struct Case {
    const char* name;
    std::function<void(FakeFs*)> setUp;
  };
  const std::vector<Case> cases = {
      {"no O_TMPFILE", [](FakeFs* fs) { fs->failAlways(FakeOp::openTmpfile, EOPNOTSUPP); }},
      {"no /proc and no link by descriptor",
       [](FakeFs* fs) {
         fs->noProc = true;
         fs->failAlways(FakeOp::linkat, ENOENT, ".*");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFs fs;
    fs.umask = 0;
    fs.mkdir("/t");
    fs.writeFile("/t/a", "aaa", 0644);
    fs.writeFile("/t/b", "bbbb", 0640);
    c.setUp(&fs);
    std::vector<mode_t> madeWith;
    fs.before(FakeOp::write, [&fs, &madeWith] {
      for (const std::string& n : fs.names("/t")) {
        if (n[0] == '.') madeWith.push_back(fs.node("/t/" + n)->mode & 07777);
      }
    });
    const testsupport::ToolResult r = run({"--encipher", "--suffix=.kal", "t/a", "t/b"});
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_EQ(fs.names("/t"), (Names{"a", "a.kal", "b", "b.kal"}));
    ASSERT_EQ(madeWith.size(), 1u);
    EXPECT_EQ(madeWith[0], 0600u);
    EXPECT_EQ(fs.node("/t/a.kal")->mode & 07777, 0644u);
    EXPECT_EQ(fs.readFile("/t/b.kal").size(), 32u);
  }
}

}  // namespace
