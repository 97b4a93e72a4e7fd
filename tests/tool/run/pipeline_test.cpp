// SPDX-License-Identifier: MIT
// Runs large enough for the pipeline, on several worker counts, against the
// one-thread run of the same input: the same bytes written, the same input
// bytes read, the same message.
#include "tool/run/pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cipher/cipher_interface.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tests/support/locked_fake.h"
#include "tests/support/scratch_dir.h"
#include "tool/run/runs.h"
#include "tool/run/threads.h"

namespace {

using testsupport::randomString;

constexpr long long M = kaltor::kPipelineMinBytes;
constexpr long long C = kaltor::kChunkBytes;
const char kKeyText[] = "8899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF0011223344556677";

// What a run left: its result, what it wrote and printed, and how far it read.
struct Outcome {
  bool done;
  std::string written;
  std::string printed;
  long long inputOffset;
};

class Pipeline : public ::testing::Test {
 protected:
  void TearDown() override { kaltor::pinThreads(0); }

  // Runs `direction` over the file `in` with `threads` workers into a new file.
  Outcome run(std::uint8_t direction, const std::string& in, int threads) {
    kaltor::pinThreads(threads);
    const int inFd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(inFd, 0);
    const std::string outPath = dir.at("out");
    kaltor::OutputFile out{};
    out.fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    out.regular = true;
    EXPECT_GE(out.fd, 0);
    testing::internal::CaptureStdout();
    Outcome o;
    o.done = kaltor::transformFile(direction, kaltor::posixFileOps, inFd, "in", &out, kKeyText);
    o.printed = testing::internal::GetCapturedStdout();
    o.inputOffset = lseek(inFd, 0, SEEK_CUR);
    close(out.fd);
    close(inFd);
    o.written = testsupport::readFile(outPath);
    return o;
  }

  // The run with `threads` workers did what the one-thread run did; enciphered
  // headers differ in their filler once the clock's second changes, so they
  // are compared by the size they record.
  void expectSameAsOneThread(std::uint8_t direction, const std::string& in, int threads) {
    const Outcome one = run(direction, in, 1);
    const Outcome many = run(direction, in, threads);
    EXPECT_EQ(many.done, one.done);
    EXPECT_EQ(many.printed, one.printed);
    EXPECT_EQ(many.inputOffset, one.inputOffset);
    ASSERT_EQ(many.written.size(), one.written.size());
    const std::size_t from = direction == kaltor::cipher::DIRECTION_ENCRYPT ? 16 : 0;
    EXPECT_TRUE(many.written.compare(from, std::string::npos, one.written, from) == 0);
  }

  testsupport::ScratchDir dir;
};

const std::vector<long long> kSizes = {M - 1,  M,         M + 1, M + 15,    M + 16,
                                       M + 17, M + C - 1, M + C, M + C + 1, 5 * M + 3 * C + 7};

TEST_F(Pipeline, EncipheringWritesTheOneThreadBytesForAnyWorkerCount) {
  for (long long size : kSizes) {
    testsupport::writeFile(dir.at("plain"), randomString(static_cast<std::size_t>(size), 21));
    for (int threads : {2, 3, 8, 64}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " workers");
      expectSameAsOneThread(kaltor::cipher::DIRECTION_ENCRYPT, dir.at("plain"), threads);
    }
  }
}

TEST_F(Pipeline, DecipheringWritesTheOneThreadBytesForAnyWorkerCount) {
  for (long long size : {M - 1, M, M + 17, M + C, 5 * M + 3 * C + 7}) {
    testsupport::writeFile(dir.at("plain"), randomString(static_cast<std::size_t>(size), 22));
    ASSERT_TRUE(run(kaltor::cipher::DIRECTION_ENCRYPT, dir.at("plain"), 1).done);
    const std::string file = testsupport::readFile(dir.at("out"));
    // Whole, cut inside the last block, cut at a chunk boundary (fewer bytes
    // than recorded), and with more blocks than recorded (never read).
    const std::vector<std::string> inputs = {
        file, file.substr(0, file.size() - 5), file.substr(0, static_cast<std::size_t>(16 + 2 * C)),
        file + randomString(static_cast<std::size_t>(C + 48), 23)};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      testsupport::writeFile(dir.at("enc"), inputs[i]);
      for (int threads : {2, 5, 64}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, input " + std::to_string(i) + ", " +
                     std::to_string(threads) + " workers");
        expectSameAsOneThread(kaltor::cipher::DIRECTION_DECRYPT, dir.at("enc"), threads);
      }
    }
  }
}

// 1024 workers share the same bounded memory in small chunks.
TEST_F(Pipeline, TheLargestWorkerCountStillWritesTheSameBytes) {
  testsupport::writeFile(dir.at("plain"), randomString(static_cast<std::size_t>(M + 100), 24));
  expectSameAsOneThread(kaltor::cipher::DIRECTION_ENCRYPT, dir.at("plain"), kaltor::kMaxThreads);
}

kaltor::FileOps fakeOps;

// Runs on the fake file system with a read or a write failing at a chosen byte:
// with several workers the message, the bytes written before it and the
// outcome are the one-thread run's, and the run ends (no stage waits on one
// that stopped).
class PipelineFaults : public ::testing::Test {
 protected:
  void SetUp() override { fakeOps = testsupport::lockedFakeOps(); }
  void TearDown() override { kaltor::pinThreads(0); }

  Outcome run(std::uint8_t direction, const std::string& bytes, int threads, long long readFails,
              long long writeFails) {
    kaltor::pinThreads(threads);
    if (fs.exists("/out")) fs.remove("/out");
    fs.writeFile("/in", bytes);
    fs.readFailsAfter = readFails;
    fs.writeFailsBeyond = writeFails;
    fs.bytesRead = fs.bytesWritten = 0;
    const int inFd = fakeOps.openat(AT_FDCWD, "/in", O_RDONLY, 0);
    kaltor::OutputFile out{};
    out.fd = fakeOps.openat(AT_FDCWD, "/out", O_WRONLY | O_CREAT, 0644);
    out.regular = true;
    testing::internal::CaptureStdout();
    Outcome o;
    o.done = kaltor::transformFile(direction, fakeOps, inFd, "in", &out, kKeyText);
    o.printed = testing::internal::GetCapturedStdout();
    o.inputOffset = fs.offset(inFd);
    fakeOps.close(out.fd);
    fakeOps.close(inFd);
    o.written = fs.readFile("/out");
    return o;
  }

  testsupport::FakeFs fs;
};

TEST_F(PipelineFaults, AFailureInAnyStageEndsTheRunAsOnOneThread) {
  const std::string plain = randomString(static_cast<std::size_t>(3 * M + 5), 25);
  fs.writeFile("/plain", plain);
  const Outcome made = run(kaltor::cipher::DIRECTION_ENCRYPT, plain, 1, -1, -1);
  ASSERT_TRUE(made.done);
  const std::string enc = made.written;
  const long long end = static_cast<long long>(plain.size());
  const struct {
    std::uint8_t direction;
    long long readFails;   // bytes read before a read fails; -1: none
    long long writeFails;  // bytes written beyond which a write fails; -1: none
  } cases[] = {
      {kaltor::cipher::DIRECTION_ENCRYPT, 0, -1},
      {kaltor::cipher::DIRECTION_ENCRYPT, C + 3, -1},
      {kaltor::cipher::DIRECTION_ENCRYPT, 2 * M + 7 * C, -1},
      {kaltor::cipher::DIRECTION_ENCRYPT, end - 1, -1},
      {kaltor::cipher::DIRECTION_ENCRYPT, -1, 16},
      {kaltor::cipher::DIRECTION_ENCRYPT, -1, 16 + 5 * C + 1},
      {kaltor::cipher::DIRECTION_ENCRYPT, -1, 16 + end},
      {kaltor::cipher::DIRECTION_ENCRYPT, 2 * M, 16 + M},
      {kaltor::cipher::DIRECTION_ENCRYPT, M, 16 + 2 * M},
      {kaltor::cipher::DIRECTION_DECRYPT, 16, -1},
      {kaltor::cipher::DIRECTION_DECRYPT, 16 + 9 * C + 100, -1},
      {kaltor::cipher::DIRECTION_DECRYPT, 16 + end, -1},
      {kaltor::cipher::DIRECTION_DECRYPT, -1, 0},
      {kaltor::cipher::DIRECTION_DECRYPT, -1, 4 * C - 1},
      {kaltor::cipher::DIRECTION_DECRYPT, -1, end - 1},
      {kaltor::cipher::DIRECTION_DECRYPT, 2 * M, M},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.direction == kaltor::cipher::DIRECTION_ENCRYPT ? "-e" : "-d") +
                 ", read fails at " + std::to_string(c.readFails) + ", write beyond " +
                 std::to_string(c.writeFails));
    const std::string& in = c.direction == kaltor::cipher::DIRECTION_ENCRYPT ? plain : enc;
    const Outcome one = run(c.direction, in, 1, c.readFails, c.writeFails);
    EXPECT_FALSE(one.done);
    for (int threads : {2, 6}) {
      SCOPED_TRACE(std::to_string(threads) + " workers");
      const Outcome many = run(c.direction, in, threads, c.readFails, c.writeFails);
      EXPECT_EQ(many.done, one.done);
      EXPECT_EQ(many.printed, one.printed);
      ASSERT_EQ(many.written.size(), one.written.size());
      const std::size_t from = c.direction == kaltor::cipher::DIRECTION_ENCRYPT ? 16 : 0;
      EXPECT_TRUE(many.written.compare(from, std::string::npos, one.written, from) == 0);
    }
  }
}

}  // namespace
