// SPDX-License-Identifier: MIT
// Where a stream into a pipe spools and what a spool that fails leaves, on the
// fake file system: the folder TMPDIR names (or /tmp), a named spool where
// O_TMPFILE is refused, private and removed before the stream is read, a full
// spool folder and one where no spool can be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stream_feed.h"
#include "tests/support/stream_invocation.h"
#include "tests/support/stream_sink.h"
#include "tool/run/runs.h"

namespace {

using streamtest::Drain;
using streamtest::encipheredAsFile;
using streamtest::Feed;
using streamtest::FilledPipe;
using streamtest::kFrozen;
using streamtest::PassphraseFd;
using streamtest::runTool;
using streamtest::Sink;
using streamtest::Source;
using streamtest::TmpdirSetting;
using testsupport::FakeFs;
using testsupport::FakeOp;
using Names = std::vector<std::string>;

constexpr std::size_t C = kaltor::kChunkBytes;

std::vector<std::string> encipherArgs(const PassphraseFd& pw, const std::string& in,
                                      const std::string& out) {
  return {"--encipher", "--passphrase-fd", pw.number(), in, out};
}

class SpoolFailures : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
  testsupport::ScratchDir dir;
};

// Empty is unset, as for sort and mktemp; a relative folder is taken from the
// working directory. Each way O_TMPFILE is refused (a file system without it,
// a kernel before 3.11) gives a named spool, made 0600 and removed again
// before a byte of the stream is read.
TEST_F(SpoolFailures, TmpdirNamesTheFolderAndANamedSpoolIsPrivateAndGoneAtOnce) {
  const struct {
    const char* tmpdir;  // null: unset
    const char* folder;
    int refusal;  // of O_TMPFILE
  } cases[] = {
      {nullptr, "/tmp", EOPNOTSUPP},
      {"", "/tmp", EISDIR},
      {"/spool", "/spool", EINVAL},
      {"rel/sub", "/rel/sub", EOPNOTSUPP},
  };
  const std::string plain = testsupport::randomString(1000, 3);
  const std::string expected = encipheredAsFile(dir, plain);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("TMPDIR ") + (c.tmpdir == nullptr ? "unset" : c.tmpdir));
    TmpdirSetting tmpdir(c.tmpdir);
    FakeFs fs;
    for (const char* folder : {"/tmp", "/spool", "/rel", "/rel/sub"}) fs.mkdir(folder);
    fs.failAlways(FakeOp::openTmpfile, c.refusal);
    FilledPipe in(plain);
    Names named;
    mode_t mode = 0;
    int unreadThen = -1;
    fs.before(FakeOp::unlinkat, [&] {
      named = fs.names(c.folder);
      if (named.size() == 1) mode = fs.node(std::string(c.folder) + "/" + named[0])->mode & 07777;
      unreadThen = in.unread();
    });
    Drain out(Sink::kPipe, dir);
    PassphraseFd pw;
    const auto r = runTool(encipherArgs(pw, in.name(), out.name), kFrozen, FakeFs::ops());
    EXPECT_EQ(r.status, 0) << r.printed;
    EXPECT_TRUE(out.finish() == expected);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].rfind(".kaltor-spool.", 0), 0u) << named[0];
    EXPECT_EQ(mode, 0600u);
    EXPECT_EQ(unreadThen, static_cast<int>(plain.size()));
    EXPECT_EQ(fs.names(c.folder), Names{});
    EXPECT_EQ(fs.openDescriptors(), 0);
  }
}

// The spool's folder fills up half-way through the stream: the spool's own
// message, naming its folder and the reason rather than the output, nothing
// sent, and neither a name nor a descriptor left.
TEST_F(SpoolFailures, AFullSpoolFolderIsNamedAsTheSpoolsAndLeavesNothing) {
  const std::string plain = testsupport::randomString(3 * C + 100, 4);
  for (bool tmpfile : {true, false}) {
    SCOPED_TRACE(tmpfile ? "O_TMPFILE" : "named spool");
    TmpdirSetting tmpdir("/spool");
    FakeFs fs;
    fs.mkdir("/spool");
    if (!tmpfile) fs.failAlways(FakeOp::openTmpfile, EOPNOTSUPP);
    fs.writeFailsBeyond = C + 4096;
    Drain out(Sink::kPipe, dir);
    std::string printed;
    std::string said;
    int status = -1;
    {
      Feed feed(Source::kPipe, plain, dir);
      PassphraseFd pw;
      const auto r = runTool(encipherArgs(pw, feed.name, out.name), kFrozen, FakeFs::ops());
      status = r.status;
      printed = r.printed;
      said = r.said;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(said,
              "kaltor: /spool: cannot write the stream's spool in this folder: No space left on "
              "device\n");
    EXPECT_EQ(out.finish(), "");
    EXPECT_EQ(fs.names("/spool"), Names{});
    EXPECT_EQ(fs.openDescriptors(), 0);
  }
}

// No spool can be made: said so with the folder's name before anything is read.
TEST_F(SpoolFailures, AFolderThatTakesNoSpoolIsNamedAndNothingIsRead) {
  const struct {
    const char* what;
    const char* tmpdir;
    bool refused;  // O_TMPFILE refused, and so is every new name
  } cases[] = {
      {"a missing folder", "/missing", false},
      {"a file", "/file", false},
      {"no O_TMPFILE and no new name", "/spool", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TmpdirSetting tmpdir(c.tmpdir);
    FakeFs fs;
    fs.mkdir("/spool");
    fs.writeFile("/file", "a file");
    if (c.refused) {
      fs.failAlways(FakeOp::openTmpfile, EOPNOTSUPP);
      fs.failAlways(FakeOp::openat, EACCES, ".kaltor-spool.*");
    }
    FilledPipe in("some bytes");
    Drain out(Sink::kPipe, dir);
    PassphraseFd pw;
    const auto r = runTool(encipherArgs(pw, in.name(), out.name), kFrozen, FakeFs::ops());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.printed, "");
    EXPECT_TRUE(streamtest::saysOneLine(
        r.said, std::string("kaltor: ") + c.tmpdir + ": cannot create a temporary file"))
        << r.said;
    EXPECT_EQ(in.unread(), 10);
    EXPECT_EQ(out.finish(), "");
    EXPECT_EQ(fs.names("/spool"), Names{});
    EXPECT_EQ(fs.openDescriptors(), 0);
  }
}

}  // namespace
