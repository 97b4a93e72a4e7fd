// SPDX-License-Identifier: MIT
// Which outputs a stream goes to through a spool, decided by openOutput before
// anything is read, and what the spool's commit and abort leave: the whole
// file after what the output held, or nothing; no spool left either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tool/output/output_file.h"

namespace {

using kaltor::OutputFile;
using kaltor::posixFileOps;
using Names = std::vector<std::string>;

// Opens each row's output, a real pipe, socket pair, file or /dev/null, and checks whether
// openOutput picks kWriteSpool. A Sink makes the descriptor and passes it on only as a /dev/fd
// name, so the choice rests on what stands behind that name and on the caller's flag. Rows that
// spool go on to write, commit or abort, with a fresh Sink for each ending; the others stop at the
// choice. The fixture points TMPDIR at its own folder, where a leftover spool would show up.
enum class Kind { kPipe, kSocket, kAppend, kFileAtStart, kDevice };

struct SpoolCase {
  const char* name;
  Kind kind;
  bool spoolStream;  // asked for by the caller
  bool spooled;      // kWriteSpool chosen
};

const SpoolCase kCases[] = {
    {"pipe", Kind::kPipe, true, true},
    {"socket", Kind::kSocket, true, true},
    {"appended", Kind::kAppend, true, true},
    {"fileAtItsStartTakesTheStreamItself", Kind::kFileAtStart, true, false},
    {"deviceIsNoSpools", Kind::kDevice, true, false},
    {"pipeNotAsked", Kind::kPipe, false, false},
    {"appendedNotAsked", Kind::kAppend, false, false},
};

// The output a case hands openOutput by its descriptor's name, and what it
// received once its writer is gone.
struct Sink {
  int writeEnd = -1;
  int readEnd = -1;
  std::string path;
  std::string name;

  // Files and the device leave `readEnd` at -1, which the destructor skips and received() takes as
  // nothing to read.
  Sink(Kind kind, const testsupport::ScratchDir& dir) {
    int fds[2] = {-1, -1};
    switch (kind) {
      case Kind::kPipe:
        // Non-blocking, because received() reads while `writeEnd` is still open: an empty pipe
        // then gives EAGAIN, where a blocking read would hang the test.
        EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        break;
      case Kind::kSocket:
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
        break;
      case Kind::kAppend:
      case Kind::kFileAtStart:
        path = dir.at("log");
        testsupport::writeFile(path, "kept\n");
        // Without O_APPEND the offset starts at 0, before the five bytes already there; that flag
        // is the only difference between the two file kinds.
        fds[1] = open(path.c_str(), O_WRONLY | O_CLOEXEC | (kind == Kind::kAppend ? O_APPEND : 0));
        break;
      case Kind::kDevice:
        fds[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
        break;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    name = "/dev/fd/" + std::to_string(writeEnd);
  }
  ~Sink() {
    if (readEnd >= 0) close(readEnd);
    if (writeEnd >= 0) close(writeEnd);
  }
  // A copy would close the same two descriptors a second time.
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // A pipe or socket is drained, so a later call returns only what came since; a file is read
  // whole each time.
  std::string received() const {
    if (!path.empty()) return testsupport::readFile(path);
    std::string got;
    char buf[4096];
    for (ssize_t n; readEnd >= 0 && (n = read(readEnd, buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

// TMPDIR a folder of the test's own while it runs.
class SpoolFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(mkdir(dir.at("tmp").c_str(), 0700), 0);
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv below, which may invalidate the pointer getenv returned. `hadTmpdir`
    // keeps an unset variable apart from an empty one.
    if (old != nullptr) oldTmpdir = old;
    hadTmpdir = old != nullptr;
    setenv("TMPDIR", dir.at("tmp").c_str(), 1);
  }
  void TearDown() override {
    if (hadTmpdir) {
      setenv("TMPDIR", oldTmpdir.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  testsupport::ScratchDir dir;
  std::string oldTmpdir;
  bool hadTmpdir = false;
};

class SpoolChoice : public SpoolFolder, public ::testing::WithParamInterface<SpoolCase> {};

TEST_P(SpoolChoice, ChosenUpFrontThenSentOrDropped) {
  const SpoolCase& c = GetParam();
  const std::string file =
      "sixteen bytes..."
      "and sixteen more";
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "abort");
    Sink sink(c.kind, dir);
    const std::string before = sink.path.empty() ? "" : "kept\n";
    OutputFile out;
    ASSERT_EQ(kaltor::openOutput(&out, sink.name.c_str(), -1, posixFileOps, c.spoolStream),
              kaltor::OutputOpen::kOpened);
    EXPECT_EQ(out.way == &kaltor::kWriteSpool, c.spooled);
    // Without a spool there is nothing held back to send or drop, so one round settles the row.
    if (!c.spooled) {
      kaltor::abortOutput(&out, posixFileOps);
      break;
    }
    EXPECT_NE(out.fd, sink.writeEnd);
    ASSERT_EQ(kaltor::writeAll(posixFileOps, out.fd, file.data(), file.size()).error, 0);
    EXPECT_EQ(sink.received(), before) << "nothing reaches the output before the commit";
    if (commit) {
      EXPECT_EQ(kaltor::commitOutput(&out, posixFileOps).error, 0);
      // The pipe was empty at the check above, so this read gives just the 32 bytes sent; the
      // appended file gives its 5 old bytes and then those 32.
      EXPECT_EQ(sink.received(), sink.path.empty() ? file : before + file);
    } else {
      kaltor::abortOutput(&out, posixFileOps);
      EXPECT_EQ(sink.received(), before);
    }
    EXPECT_GE(fcntl(sink.writeEnd, F_GETFD), 0) << "an inherited descriptor stays open";
    EXPECT_EQ(testsupport::entries(dir.at("tmp")), Names{});
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, SpoolChoice, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// No spool can be made: said so, nothing written, the output left open as it was.
TEST_F(SpoolFolder, ThatTakesNoSpoolIsRefusedUpFront) {
  // Replaces the folder SetUp made with one that does not exist; TearDown still restores the value
  // from before the test.
  setenv("TMPDIR", dir.at("missing").c_str(), 1);
  Sink sink(Kind::kPipe, dir);
  OutputFile out;
  EXPECT_EQ(kaltor::openOutput(&out, sink.name.c_str(), -1, posixFileOps, true),
            kaltor::OutputOpen::kNoSpool);
  EXPECT_EQ(out.fd, -1);
  EXPECT_STREQ(kaltor::spoolFolder(), dir.at("missing").c_str());
  EXPECT_GE(fcntl(sink.writeEnd, F_GETFD), 0);
}

}  // namespace
