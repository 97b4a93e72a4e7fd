// SPDX-License-Identifier: MIT
// Where the kernel refuses an output name in a sticky world-writable folder
// (fs.protected_symlinks at the look-up that follows a planted link,
// fs.protected_regular at the creating open of another user's file), the tool
// refuses with it and touches nothing. The kernel's verdict stands in as
// EACCES from each open in turn on the fake file system, so that no machine
// setting need change for the test.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tests/support/stream_sink.h"
#include "tests/support/tool_in_process.h"
#include "tool/run/runs.h"

namespace {

using testsupport::FakeFs;
using testsupport::FakeOp;

long long frozenClock() { return 1767225600; }
constexpr kaltor::RunSettings kFrozen{frozenClock, 2147483647};

const char kRootsFile[] = "root's own file, not to be touched\n";
const char kTheirs[] = "the other user's file\n";

enum class Plant { link, danglingLink, othersFile };
// Which open the kernel refuses: none, the look-up of the name (the O_PATH
// open, links followed), or the creating open of the file it leads to (a
// dangling link leads to a new name, which no protection guards).
enum class Step { none, pathOpen, creatingOpen };

struct RefusalCase {
  const char* name;
  Plant plant;
  Step step;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Every name in the fake tree with what it holds: a link's text, a file's
// bytes, its owner and mode.
void snapshot(const FakeFs& fs, const std::string& dir, std::map<std::string, std::string>* out) {
  for (const std::string& entry : fs.names(dir)) {
    const std::string path = (dir == "/" ? "" : dir) + "/" + entry;
    const testsupport::FakeNode* node = fs.node(path, false);
    std::string held = std::to_string(node->mode) + " " + std::to_string(node->uid) + " " +
                       std::to_string(node->ino) + " " + node->data;
    (*out)[path] = held;
    if (S_ISDIR(node->mode)) snapshot(fs, path, out);
  }
}

std::map<std::string, std::string> snapshot(const FakeFs& fs) {
  std::map<std::string, std::string> all;
  snapshot(fs, "/", &all);
  return all;
}

class KernelRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(KernelRefusal, TheToolRefusesWhereTheKernelDoesAndTouchesNothing) {
  const RefusalCase& c = GetParam();
  for (bool longForm : {false, true}) {
    SCOPED_TRACE(longForm ? "--encipher" : "-e");
    FakeFs fs;
    fs.mkdir("/tmp", 01777);
    fs.mkdir("/root", 0700);
    fs.writeFile("/root/file", kRootsFile, 0600);
    const std::string plain = testsupport::randomString(500, 3);
    fs.writeFile("/plain", plain, 0600);
    switch (c.plant) {
      case Plant::link:
        fs.symlink("/root/file", "/tmp/out.kal");
        break;
      case Plant::danglingLink:
        fs.symlink("/root/made", "/tmp/out.kal");
        break;
      case Plant::othersFile:
        fs.writeFile("/tmp/out.kal", kTheirs, 0666);
        fs.setOwner("/tmp/out.kal", 65534, 65534);
        break;
    }
    // The look-up opens the planted name first; the creating open takes the
    // last name the links lead to, the planted one's second open when it is
    // no link.
    if (c.step == Step::pathOpen) fs.failOnce(FakeOp::openat, EACCES, "out.kal");
    if (c.step == Step::creatingOpen) {
      if (c.plant == Plant::othersFile) {
        fs.failOnce(FakeOp::openat, EACCES, "out.kal", 1);
      } else {
        fs.failOnce(FakeOp::openat, EACCES, "file");
      }
    }
    const auto before = snapshot(fs);

    streamtest::PassphraseFd pw;
    const testsupport::ToolResult r =
        longForm
            ? testsupport::runTool(
                  {"--encipher", "--passphrase-fd", pw.number(), "/plain", "/tmp/out.kal"}, kFrozen,
                  FakeFs::ops())
            : testsupport::runTool({"-e", "pw", "/plain", "/tmp/out.kal"}, kFrozen, FakeFs::ops());
    EXPECT_EQ(fs.openDescriptors(), 0) << "a descriptor was left open";
    if (c.step == Step::none) {
      // The kernel lets it through: the output goes where the name leads.
      EXPECT_EQ(r.status, 0) << r.printed << r.said;
      const char* reached = c.plant == Plant::link           ? "/root/file"
                            : c.plant == Plant::danglingLink ? "/root/made"
                                                             : "/tmp/out.kal";
      EXPECT_EQ(testsupport::runTool({"-d", "pw", reached, "/back"}, kFrozen, FakeFs::ops()).status,
                0);
      EXPECT_TRUE(fs.readFile("/back") == plain) << "not the enciphered input";
      EXPECT_EQ(fs.node("/tmp/out.kal", false)->mode & S_IFMT,
                c.plant == Plant::othersFile ? S_IFREG : S_IFLNK);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    if (longForm) {
      EXPECT_EQ(r.printed, "");
      EXPECT_EQ(r.said, "kaltor: /tmp/out.kal: cannot open: Permission denied\n");
    } else {
      EXPECT_EQ(r.printed, "** ERROR, cannot open output file '/tmp/out.kal'\n");
      EXPECT_EQ(r.said, "");
    }
    EXPECT_EQ(snapshot(fs), before) << "a name was made, changed or removed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    StickyFolder, KernelRefusal,
    ::testing::Values(
        RefusalCase{"plantedLinkFollowed", Plant::link, Step::none},
        RefusalCase{"plantedLinkRefusedAtTheLookUp", Plant::link, Step::pathOpen},
        RefusalCase{"plantedLinkRefusedAtTheCreatingOpen", Plant::link, Step::creatingOpen},
        RefusalCase{"danglingLinkFollowed", Plant::danglingLink, Step::none},
        RefusalCase{"danglingLinkRefusedAtTheLookUp", Plant::danglingLink, Step::pathOpen},
        RefusalCase{"othersFileWritten", Plant::othersFile, Step::none},
        RefusalCase{"othersFileRefusedAtTheLookUp", Plant::othersFile, Step::pathOpen},
        RefusalCase{"othersFileRefusedAtTheCreatingOpen", Plant::othersFile, Step::creatingOpen}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
