// SPDX-License-Identifier: MIT
// Each failed call of a run, on the fake file system: the long forms name what
// failed and end with the system's reason for it, the legacy forms print their
// fixed text without one, both end with status 1, and the output is left as
// it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stream_invocation.h"
#include "tests/support/stream_sink.h"
#include "tool/run/threads.h"

namespace {

using streamtest::kFrozen;
using streamtest::PassphraseFd;
using testsupport::FakeFs;
using testsupport::FakeOp;
using testsupport::runTool;
using Names = std::vector<std::string>;

const char kOld[] = "old content";

enum class Output {
  kNew,        // /o/out does not exist
  kReplaced,   // /o/out holds kOld, one name
  kKeptInode,  // /o/out holds kOld, a second name /o/other
  kInPlace,    // /o/out holds kOld, owned by another user: written in place
};

struct Failure {
  const char* name;
  bool decipher;
  Output output;
  FakeOp op;
  int error;
  const char* on;       // the name the call acts on, "" for any
  int skip;             // calls of `op` on it let through first
  const char* said;     // the long form's message, DIR-free
  const char* printed;  // the legacy form's
  bool named = false;   // O_TMPFILE refused: a named temporary file
};
void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

class FailureReasons : public ::testing::TestWithParam<Failure> {};

// The same failure in both forms: the output is unchanged, no name is left
// beside it, no descriptor stays open.
TEST_P(FailureReasons, NamedWithTheReasonAndNothingChanged) {
  const Failure& c = GetParam();
  for (bool longForm : {true, false}) {
    SCOPED_TRACE(longForm ? "long form" : "legacy form");
    FakeFs fs;
    fs.mkdir("/o");
    fs.writeFile("/plain", testsupport::randomString(3000, 7));
    ASSERT_EQ(runTool({"-e", "pw", "/plain", "/enc"}, kFrozen, FakeFs::ops()).status, 0);
    const char* in = c.decipher ? "/enc" : "/plain";
    Names left;
    if (c.output != Output::kNew) {
      fs.writeFile("/o/out", kOld, 0640);
      left = {"out"};
    }
    if (c.output == Output::kKeptInode) {
      fs.link("/o/out", "/o/other");
      left = {"other", "out"};
    }
    if (c.output == Output::kInPlace) {
      fs.failAlways(FakeOp::fchown, EPERM);
      fs.setOwner("/o/out", 4242, 4242);
    }
    if (c.named) fs.failAlways(FakeOp::openTmpfile, EOPNOTSUPP);
    fs.failOnce(c.op, c.error, c.on, c.skip);

    PassphraseFd pw;
    const std::string direction = c.decipher ? "--decipher" : "--encipher";
    const testsupport::ToolResult r =
        longForm ? runTool({direction, "--passphrase-fd", pw.number(), in, "/o/out"}, kFrozen,
                           FakeFs::ops())
                 : runTool({c.decipher ? "-d" : "-e", "pw", in, "/o/out"}, kFrozen, FakeFs::ops());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.said, longForm ? c.said : "");
    EXPECT_EQ(r.printed, longForm ? "" : c.printed);
    EXPECT_GT(fs.calls(c.op), c.skip) << "the call was not reached";
    EXPECT_EQ(fs.names("/o"), left);
    if (c.output != Output::kNew && c.output != Output::kInPlace) {
      EXPECT_EQ(fs.readFile("/o/out"), kOld);
      EXPECT_EQ(fs.node("/o/out")->mode & 07777, 0640U);
    }
    EXPECT_EQ(fs.openDescriptors(), 0) << "a descriptor was left open";
  }
}

constexpr bool kEncipher = false;
constexpr bool kDecipher = true;

INSTANTIATE_TEST_SUITE_P(
    Calls, FailureReasons,
    ::testing::Values(
        Failure{"headerWriteEIO", kEncipher, Output::kReplaced, FakeOp::write, EIO, "<tmpfile>", 0,
                "kaltor: /o/out: cannot write: Input/output error\n",
                "** ERROR writing output header\n"},
        Failure{"dataWriteENOSPC", kEncipher, Output::kReplaced, FakeOp::write, ENOSPC, "<tmpfile>",
                1, "kaltor: /o/out: cannot write: No space left on device\n",
                "** ERROR writing data\n"},
        Failure{"dataWriteEFBIG", kDecipher, Output::kNew, FakeOp::write, EFBIG, "<tmpfile>", 0,
                "kaltor: /o/out: cannot write: File too large\n", "** ERROR writing data\n"},
        Failure{"dataWriteEIO", kDecipher, Output::kReplaced, FakeOp::write, EIO, "<tmpfile>", 0,
                "kaltor: /o/out: cannot write: Input/output error\n", "** ERROR writing data\n"},
        Failure{"headerReadEIO", kDecipher, Output::kReplaced, FakeOp::read, EIO, "enc", 0,
                "kaltor: /enc: cannot read: Input/output error\n", "** ERROR reading input\n"},
        Failure{"dataReadEIO", kEncipher, Output::kNew, FakeOp::read, EIO, "plain", 0,
                "kaltor: /plain: cannot read: Input/output error\n", "** ERROR reading input\n"},
        Failure{"dataReadEISDIR", kDecipher, Output::kReplaced, FakeOp::read, EISDIR, "enc", 1,
                "kaltor: /enc: cannot read: Is a directory\n", "** ERROR reading input\n"},
        Failure{"modeEPERM", kEncipher, Output::kReplaced, FakeOp::fchmod, EPERM, "<tmpfile>", 1,
                "kaltor: /o/out: cannot write: Operation not permitted\n",
                "** ERROR writing data\n"},
        Failure{"syncEIO", kEncipher, Output::kReplaced, FakeOp::fsync, EIO, "<tmpfile>", 0,
                "kaltor: /o/out: cannot write: Input/output error\n", "** ERROR writing data\n"},
        Failure{"syncNewEDQUOT", kDecipher, Output::kNew, FakeOp::fsync, EDQUOT, "<tmpfile>", 0,
                "kaltor: /o/out: cannot write: Disk quota exceeded\n", "** ERROR writing data\n"},
        Failure{"closeEIO", kEncipher, Output::kNew, FakeOp::close, EIO, "<tmpfile>", 0,
                "kaltor: /o/out: cannot write: Input/output error\n", "** ERROR writing data\n"},
        Failure{"linkENOSPC", kDecipher, Output::kNew, FakeOp::linkat, ENOSPC, "", 0,
                "kaltor: /o/out: cannot write: No space left on device\n",
                "** ERROR writing data\n"},
        Failure{"linkReplacingEMLINK", kEncipher, Output::kReplaced, FakeOp::linkat, EMLINK, "", 0,
                "kaltor: /o/out: cannot write: Too many links\n", "** ERROR writing data\n"},
        Failure{"syncNamedEIO", kDecipher, Output::kReplaced, FakeOp::fsync, EIO, ".out.*", 0,
                "kaltor: /o/out: cannot write: Input/output error\n", "** ERROR writing data\n",
                true},
        Failure{"renameNamedEROFS", kEncipher, Output::kNew, FakeOp::renameat, EROFS, "", 0,
                "kaltor: /o/out: cannot write: Read-only file system\n", "** ERROR writing data\n",
                true},
        Failure{"renameEIO", kEncipher, Output::kReplaced, FakeOp::renameat, EIO, "", 0,
                "kaltor: /o/out: cannot write: Input/output error\n", "** ERROR writing data\n"},
        Failure{"reserveENOSPC", kEncipher, Output::kKeptInode, FakeOp::fallocate, ENOSPC, "out", 0,
                "kaltor: /o/out: cannot write: No space left on device\n",
                "** ERROR writing data\n"},
        Failure{"growENOSPC", kEncipher, Output::kKeptInode, FakeOp::copyFileRange, ENOSPC, "", 0,
                "kaltor: /o/out: cannot write: No space left on device\n",
                "** ERROR writing data\n"},
        Failure{"cutInPlaceEIO", kDecipher, Output::kInPlace, FakeOp::ftruncate, EIO, "out", 0,
                "kaltor: /o/out: cannot write: Input/output error\n", "** ERROR writing data\n"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The pipeline's reader is a thread of its own, with an errno of its own: the
// reason of its failed read reaches the message all the same. The real
// system's calls, but for reads that fail with EIO once 5 MiB are read.
std::atomic<long long> bytesRead{0};
std::atomic<bool> readOffTheMainThread{false};
std::thread::id mainThread;

ssize_t readFailingLate(int fd, void* buf, std::size_t count) {
  if (std::this_thread::get_id() != mainThread) readOffTheMainThread = true;
  if (fd > 2 && bytesRead >= 5 * 1024 * 1024) {
    errno = EIO;
    return -1;
  }
  const ssize_t n = ::read(fd, buf, count);
  if (n > 0 && fd > 2) bytesRead += n;
  return n;
}

TEST(PipelineFailureReasons, AReadFailedOnTheReadersThreadIsNamedWithItsReason) {
  testsupport::ScratchDir dir;
  testsupport::writeFile(dir.at("plain"), testsupport::randomString(8 * 1024 * 1024, 8));
  testsupport::writeFile(dir.at("out"), kOld, 0640);
  kaltor::FileOps ops = kaltor::posixFileOps;
  ops.read = readFailingLate;
  mainThread = std::this_thread::get_id();
  bytesRead = 0;
  readOffTheMainThread = false;
  ASSERT_EQ(setenv("KALTOR_THREADS", "4", 1), 0);
  PassphraseFd pw;
  const testsupport::ToolResult r = runTool(
      {"--encipher", "--passphrase-fd", pw.number(), dir.at("plain"), dir.at("out")}, kFrozen, ops);
  unsetenv("KALTOR_THREADS");
  kaltor::pinThreads(0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.said, "kaltor: " + dir.at("plain") + ": cannot read: Input/output error\n");
  EXPECT_TRUE(readOffTheMainThread) << "the data was not read by the pipeline's reader";
  EXPECT_EQ(testsupport::readFile(dir.at("out")), kOld);
  EXPECT_EQ(testsupport::entries(dir.path), (Names{"out", "plain"}));
}

}  // namespace
