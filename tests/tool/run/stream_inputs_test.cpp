// SPDX-License-Identifier: MIT
// Streams enciphered in this process under a frozen clock: a pipe, a FIFO and a
// socket pair give the bytes a regular file of the same content gives, and
// character devices end or run into the size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stream_feed.h"
#include "tests/support/stream_invocation.h"
#include "tool/run/pipeline.h"
#include "tool/run/runs.h"
#include "tool/run/threads.h"

namespace {

using streamtest::encipheredAsFile;
using streamtest::Feed;
using streamtest::kFrozen;
using streamtest::nameOf;
using streamtest::runTool;
using streamtest::Source;
using testsupport::entries;
using testsupport::readFile;
using Names = std::vector<std::string>;

constexpr std::size_t C = kaltor::kChunkBytes;

class StreamInputs : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { kaltor::pinThreads(0); }

  testsupport::ScratchDir dir;
};

TEST_F(StreamInputs, GiveTheBytesOfARegularFileOfTheSameContent) {
  // The first chunk is a block short of the rest.
  const std::size_t sizes[] = {
      0,      1,     15, 16,    17,         C - 17,     C - 16,
      C - 15, C - 1, C,  C + 1, 2 * C - 16, 2 * C - 15, 3 * 1024 * 1024 + 5};
  // One worker is the one-thread loop; more, the pipeline.
  for (int threads : {1, 3}) {
    kaltor::pinThreads(threads);
    for (Source source : {Source::kPipe, Source::kFifo, Source::kSocket}) {
      for (std::size_t size : sizes) {
        SCOPED_TRACE(std::string(nameOf(source)) + ", " + std::to_string(size) + " bytes, " +
                     std::to_string(threads) + " workers");
        const std::string plain = testsupport::randomString(size, static_cast<std::uint32_t>(size));
        const std::string expected = encipheredAsFile(dir, plain);
        ASSERT_EQ(expected.size(), 16 + (size + 15) / 16 * 16);
        {
          Feed feed(source, plain, dir);
          const auto r = runTool({"-e", "pw", feed.name, dir.at("out.kal")}, kFrozen);
          EXPECT_EQ(r.status, 0);
          EXPECT_EQ(r.printed, "");
        }
        EXPECT_TRUE(readFile(dir.at("out.kal")) == expected);
        unlink(dir.at("fifo").c_str());
        EXPECT_EQ(entries(dir.path), Names{"out.kal"});
        unlink(dir.at("out.kal").c_str());
      }
    }
  }
}

// The limit counts the bytes read, whatever the chunks they came in, on one
// thread (a small limit) and in the pipeline (a limit a pipelined run may reach).
TEST_F(StreamInputs, MoreThanTheLimitIsTooLargeAndLeavesTheOldOutputWhole) {
  kaltor::pinThreads(3);
  const std::string old = "old content";
  for (std::size_t limit : {C + 1, static_cast<std::size_t>(kaltor::kPipelineMinBytes)}) {
    const kaltor::RunSettings small{kFrozen.clock, static_cast<long long>(limit)};
    for (Source source : {Source::kPipe, Source::kFifo, Source::kSocket}) {
      for (std::size_t size : {limit, limit + 1, limit + C + 15}) {
        SCOPED_TRACE(std::string(nameOf(source)) + ", " + std::to_string(size) + " bytes");
        testsupport::writeFile(dir.at("out.kal"), old);
        const std::string plain = testsupport::randomString(size, 7);
        Feed feed(source, plain, dir);
        const auto r = runTool({"-e", "pw", feed.name, dir.at("out.kal")}, small);
        if (size <= limit) {
          EXPECT_EQ(r.status, 0) << r.printed;
          EXPECT_EQ(readFile(dir.at("out.kal")).size(), 16 + (size + 15) / 16 * 16);
        } else {
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.printed, "** ERROR, file '" + feed.name + "' is too large **\n");
          EXPECT_EQ(readFile(dir.at("out.kal")), old);
        }
        unlink(dir.at("fifo").c_str());
        EXPECT_EQ(entries(dir.path), Names{"out.kal"});
      }
    }
  }
}

TEST_F(StreamInputs, CharacterDevicesEndOrRunIntoTheLimit) {
  const std::string empty = encipheredAsFile(dir, "");
  auto r = runTool({"-e", "pw", "/dev/null", dir.at("null.kal")}, kFrozen);
  EXPECT_EQ(r.status, 0) << r.printed;
  EXPECT_TRUE(readFile(dir.at("null.kal")) == empty);

  r = runTool({"-e", "pw", "/dev/zero", dir.at("zero.kal")}, {kFrozen.clock, 100000});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.printed, "** ERROR, file '/dev/zero' is too large **\n");
  EXPECT_EQ(entries(dir.path), Names{"null.kal"});
}

// A regular file behind a descriptor name is still read by name, from its
// start and with its size known, wherever the descriptor's offset stands.
TEST_F(StreamInputs, ARegularFileBehindADescriptorNameIsOpenedByName) {
  const std::string plain = testsupport::randomString(100, 3);
  const std::string expected = encipheredAsFile(dir, plain);
  testsupport::writeFile(dir.at("plain"), plain);
  const int fd = open(dir.at("plain").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 10, SEEK_SET), 10);
  const auto r = runTool({"-e", "pw", "/dev/fd/" + std::to_string(fd), dir.at("out.kal")}, kFrozen);
  close(fd);
  EXPECT_EQ(r.status, 0) << r.printed;
  EXPECT_TRUE(readFile(dir.at("out.kal")) == expected);
}

// The file a stream makes deciphers back to the stream's bytes.
TEST_F(StreamInputs, DeciphersBackToTheStream) {
  const std::string plain = testsupport::randomString(C + 33, 5);
  {
    Feed feed(Source::kPipe, plain, dir);
    ASSERT_EQ(runTool({"-e", "pw", feed.name, dir.at("out.kal")}, kFrozen).status, 0);
  }
  const auto r = runTool({"-d", "pw", dir.at("out.kal"), dir.at("back")}, kFrozen);
  EXPECT_EQ(r.status, 0) << r.printed;
  EXPECT_TRUE(readFile(dir.at("back")) == plain);
}

}  // namespace
