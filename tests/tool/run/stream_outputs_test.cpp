// SPDX-License-Identifier: MIT
// Where a stream may be enciphered to, and what a failed stream run leaves:
// inherited descriptors on the real file system, late failures and the
// in-place fallback on the fake one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stream_feed.h"
#include "tests/support/stream_invocation.h"
#include "tool/run/runs.h"

namespace {

using streamtest::encipheredAsFile;
using streamtest::FilledPipe;
using streamtest::kFrozen;
using streamtest::runTool;
using testsupport::FakeFs;
using testsupport::FakeOp;
using testsupport::readFile;
using Names = std::vector<std::string>;

constexpr std::size_t C = kaltor::kChunkBytes;
const char kOld[] = "old content, longer than a short run's file of 32 bytes";

std::string fdName(int fd) { return "/dev/fd/" + std::to_string(fd); }

class StreamOutputs : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

  // Opens dir/"held" holding kOld with `flags`, at `offset`.
  int held(int flags, off_t offset) {
    testsupport::writeFile(dir.at("held"), kOld);
    const int fd = open(dir.at("held").c_str(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(lseek(fd, offset, SEEK_SET), offset);
    return fd;
  }

  testsupport::ScratchDir dir;
};

// An empty regular file the process was handed (`1<>` on an empty file) is
// the run's whole: the file a regular input gives, the offset left at its end.
TEST_F(StreamOutputs, AnInheritedEmptyRegularFileTakesTheStream) {
  const std::string plain = testsupport::randomString(17, 1);
  const std::string expected = encipheredAsFile(dir, plain);
  FilledPipe in(plain);
  const int fd = held(O_RDWR | O_TRUNC, 0);
  const auto r = runTool({"-e", "pw", in.name(), fdName(fd)}, kFrozen);
  EXPECT_EQ(r.status, 0) << r.printed;
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(expected.size()));
  close(fd);
  EXPECT_TRUE(readFile(dir.at("held")) == expected);
}

// A file the shell emptied (`>`): what the run wrote is cut away again.
TEST_F(StreamOutputs, AFailedRunCutsAnInheritedFileToNothing) {
  const int fd = held(O_WRONLY | O_TRUNC, 0);
  const auto r = runTool({"-e", "pw", "/dev/zero", fdName(fd)}, {kFrozen.clock, 2 * C});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.printed, "** ERROR, file '/dev/zero' is too large **\n");
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  close(fd);
  EXPECT_EQ(readFile(dir.at("held")), "");
}

// Appending, a file not at its start, a pipe and a device cannot have the
// header put first after the data; a file that holds bytes (`<>`) could not
// be undone without losing them: refused, nothing written, the input unread.
TEST_F(StreamOutputs, OutputsThatCannotTakeTheHeaderLastAreRefused) {
  const std::string plain = testsupport::randomString(40, 2);
  int outPipe[2];
  ASSERT_EQ(pipe2(outPipe, O_CLOEXEC | O_NONBLOCK), 0);
  const int appending = held(O_WRONLY | O_APPEND, 0);
  const int advanced = held(O_WRONLY, 5);
  const int holding = held(O_RDWR, 0);
  const struct {
    const char* what;
    std::string out;
  } cases[] = {
      {"O_APPEND", fdName(appending)},
      {"offset 5", fdName(advanced)},
      {"holding bytes", fdName(holding)},
      {"pipe", fdName(outPipe[1])},
      {"device", "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FilledPipe in(plain);
    const auto r = runTool({"-e", "pw", in.name(), c.out}, kFrozen);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.printed, "** ERROR, file '" + in.name() + "' is not a regular file **\n");
    char rest[64];
    EXPECT_EQ(read(in.fds[0], rest, sizeof rest), static_cast<ssize_t>(plain.size()));
  }
  char any;
  EXPECT_EQ(read(outPipe[0], &any, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(readFile(dir.at("held")), kOld);
  close(appending);
  close(advanced);
  close(holding);
  close(outPipe[0]);
  close(outPipe[1]);
}

struct LateFailure {
  const char* name;
  FakeOp op;  // fails once, after `skip` calls
  int skip;
  int error;
  const char* message;
};

// With and without O_TMPFILE, into a new name and over an old file: the
// message, and the old file whole with nothing beside it. The input: two
// chunks and a piece, so that a data write comes before the one that fails.
TEST(StreamFailures, LeaveTheOldOutputWholeAndNoNewName) {
  const LateFailure failures[] = {
      {"read", FakeOp::read, 3, EIO, "** ERROR reading input\n"},
      {"data write", FakeOp::write, 1, ENOSPC, "** ERROR writing data\n"},
      {"header write", FakeOp::write, 3, ENOSPC, "** ERROR writing output header\n"},
      {"sync", FakeOp::fsync, 0, EIO, "** ERROR writing data\n"},
  };
  const std::string plain = testsupport::randomString(2 * C + 100, 4);
  for (const LateFailure& f : failures) {
    for (bool tmpfile : {true, false}) {
      for (bool exists : {true, false}) {
        SCOPED_TRACE(std::string(f.name) + (tmpfile ? ", O_TMPFILE" : ", named temporary") +
                     (exists ? ", replacing" : ", new name"));
        std::signal(SIGPIPE, SIG_IGN);
        FakeFs fs;
        fs.mkdir("/o");
        if (!tmpfile) fs.failAlways(FakeOp::openTmpfile, EOPNOTSUPP);
        if (exists) fs.writeFile("/o/out", kOld, 0640);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        std::thread writer([&] {
          (void)!write(fds[1], plain.data(), plain.size());
          close(fds[1]);
        });
        fs.failOnce(f.op, f.error, "", f.skip);
        const auto r = runTool({"-e", "pw", fdName(fds[0]), "/o/out"}, kFrozen, FakeFs::ops());
        close(fds[0]);
        writer.join();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.printed, f.message);
        EXPECT_EQ(fs.names("/o"), exists ? Names{"out"} : Names{});
        if (exists) {
          EXPECT_TRUE(fs.readFile("/o/out") == kOld);
        }
      }
    }
  }
}

// An output only writable in place (its owner cannot be kept) could not be
// undone should the stream fail late: refused before anything is read.
TEST(StreamFailures, AnOutputWrittenInPlaceIsRefused) {
  FakeFs fs;
  fs.mkdir("/o");
  fs.writeFile("/o/out", kOld, 0640);
  fs.setOwner("/o/out", 4242, 4242);
  fs.failAlways(FakeOp::fchown, EPERM);
  FilledPipe in("some bytes");
  const auto r = runTool({"-e", "pw", in.name(), "/o/out"}, kFrozen, FakeFs::ops());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.printed, "** ERROR, file '" + in.name() + "' is not a regular file **\n");
  EXPECT_EQ(fs.readFile("/o/out"), kOld);
  EXPECT_EQ(fs.names("/o"), Names{"out"});
}

}  // namespace
