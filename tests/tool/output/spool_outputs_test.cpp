// SPDX-License-Identifier: MIT
// A stream enciphered in the long forms into an output that cannot take the
// header last (a pipe, a socket pair, a file appended to), in this process
// under a frozen clock: the bytes a regular file of the same content gives,
// after whatever the output held, and nothing left in TMPDIR or open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stream_feed.h"
#include "tests/support/stream_invocation.h"
#include "tests/support/stream_sink.h"
#include "tool/run/runs.h"
#include "tool/run/threads.h"

namespace {

using streamtest::descriptorsInto;
using streamtest::Drain;
using streamtest::encipheredAsFile;
using streamtest::Feed;
using streamtest::FilledPipe;
using streamtest::kFrozen;
using streamtest::kKept;
using streamtest::PassphraseFd;
using streamtest::runTool;
using streamtest::Sink;
using streamtest::Source;
using testsupport::entries;
using testsupport::readFile;
using Names = std::vector<std::string>;

constexpr std::size_t C = kaltor::kChunkBytes;

class SpoolOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(mkdir(dir.at("tmp").c_str(), 0700), 0);
  }
  void TearDown() override { kaltor::pinThreads(0); }

  // Deciphers `file` in the scratch folder and returns what it gives.
  std::string decipheredBack(const std::string& file) {
    testsupport::writeFile(dir.at("back.kal"), file);
    const auto r = runTool({"-d", "pw", dir.at("back.kal"), dir.at("back")}, kFrozen);
    EXPECT_EQ(r.status, 0) << r.printed;
    const std::string plain = readFile(dir.at("back"));
    unlink(dir.at("back.kal").c_str());
    unlink(dir.at("back").c_str());
    return plain;
  }

  testsupport::ScratchDir dir;
  streamtest::TmpdirSetting tmpdir{dir.at("tmp").c_str()};
};

TEST_F(SpoolOutputs, GiveTheBytesOfARegularFileAfterWhatTheOutputHeld) {
  // The first chunk is a block short of the rest.
  const std::size_t sizes[] = {0, 1, 16, 17, C - 17, C - 16, C, C + 1, 3 * 1024 * 1024 + 5};
  // One worker is the one-thread loop; more, the pipeline.
  for (int threads : {1, 3}) {
    kaltor::pinThreads(threads);
    for (Sink sink : {Sink::kPipe, Sink::kAppend, Sink::kSocket}) {
      for (std::size_t size : sizes) {
        SCOPED_TRACE(std::string(nameOf(sink)) + ", " + std::to_string(size) + " bytes, " +
                     std::to_string(threads) + " workers");
        const std::string plain = testsupport::randomString(size, static_cast<std::uint32_t>(size));
        const std::string expected =
            (sink == Sink::kAppend ? std::string(kKept) : "") + encipheredAsFile(dir, plain);
        std::string got;
        {
          Drain out(sink, dir);
          Feed feed(Source::kPipe, plain, dir);
          PassphraseFd pw;
          const auto r =
              runTool({"--encipher", "--passphrase-fd", pw.number(), feed.name, out.name}, kFrozen);
          EXPECT_EQ(r.status, 0);
          EXPECT_EQ(r.printed, "");
          EXPECT_EQ(descriptorsInto(dir.at("tmp")), 0) << "the spool was left open";
          got = out.finish();
        }
        EXPECT_TRUE(got == expected) << got.size() << " bytes, not " << expected.size();
        EXPECT_EQ(entries(dir.at("tmp")), Names{});
        if (sink != Sink::kAppend) {
          EXPECT_TRUE(decipheredBack(got) == plain);
        }
        unlink(dir.at("log").c_str());
      }
    }
  }
}

// A reader that went away before the data: the write error, status 1, and
// nothing left in TMPDIR.
TEST_F(SpoolOutputs, AReaderGoneIsTheWriteError) {
  for (Sink sink : {Sink::kPipe, Sink::kSocket}) {
    SCOPED_TRACE(nameOf(sink));
    int fds[2];
    const int made = sink == Sink::kPipe ? pipe2(fds, O_CLOEXEC)
                                         : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    ASSERT_EQ(made, 0);
    close(fds[0]);
    const std::string plain = testsupport::randomString(C + 5, 8);
    Feed feed(Source::kPipe, plain, dir);
    PassphraseFd pw;
    const std::string name =
        (sink == Sink::kSocket ? "/proc/self/fd/" : "/dev/fd/") + std::to_string(fds[1]);
    const auto r =
        runTool({"--encipher", "--passphrase-fd", pw.number(), feed.name, name}, kFrozen);
    close(fds[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(r.said, "kaltor: " + name + ": cannot write: Broken pipe\n");
    EXPECT_EQ(entries(dir.at("tmp")), Names{});
  }
}

// More than the limit: too large, nothing of it sent, nothing left.
TEST_F(SpoolOutputs, MoreThanTheLimitSendsNothing) {
  kaltor::pinThreads(3);
  for (Sink sink : {Sink::kPipe, Sink::kAppend}) {
    SCOPED_TRACE(nameOf(sink));
    Drain out(sink, dir);
    PassphraseFd pw;
    const auto r = runTool({"--encipher", "--passphrase-fd", pw.number(), "/dev/zero", out.name},
                           {kFrozen.clock, 2 * C});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(r.said,
              "kaltor: /dev/zero: too large to encipher (the header records at most 2147483647 "
              "bytes)\n");
    EXPECT_EQ(out.finish(), sink == Sink::kAppend ? kKept : "");
    EXPECT_EQ(entries(dir.at("tmp")), Names{});
  }
}

// The legacy forms keep their refusal, with nothing read.
TEST_F(SpoolOutputs, TheLegacyFormsStillRefuse) {
  for (Sink sink : {Sink::kPipe, Sink::kAppend, Sink::kSocket}) {
    SCOPED_TRACE(nameOf(sink));
    const std::string plain = "some bytes";
    FilledPipe in(plain);
    Drain out(sink, dir);
    const auto r = runTool({"-e", "pw", in.name(), out.name}, kFrozen);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.printed, "** ERROR, file '" + in.name() + "' is not a regular file **\n");
    EXPECT_EQ(in.unread(), static_cast<int>(plain.size()));
    EXPECT_EQ(out.finish(), sink == Sink::kAppend ? kKept : "");
  }
}

}  // namespace
