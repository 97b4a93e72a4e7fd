// SPDX-License-Identifier: MIT
// A run's data written on each path an output can take (through the page
// cache, or with O_DIRECT where the file system gives an alignment): the same
// bytes, endings and files left, over sizes around the alignment, the first
// page, the chunks and the direct pieces, both ways, a stream and failed runs.
// The fake file system refuses a direct write that is not aligned, as the
// kernel does, and counts the bytes that went out direct.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cipher/cipher_interface.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tests/support/locked_fake.h"
#include "tool/output/output_file.h"
#include "tool/run/data_writer.h"
#include "tool/run/pipeline.h"
#include "tool/run/runs.h"
#include "tool/run/slot_ring.h"
#include "tool/run/threads.h"

namespace {

using kaltor::DataPath;
using kaltor::Ending;
using testsupport::FakeFs;
using testsupport::randomString;

const char kKeyText[] = "8899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF0011223344556677";
constexpr long long kAlign = 512;
constexpr long long P = 4096;  // the first direct offset of an enciphering run
constexpr long long C = static_cast<long long>(kaltor::kChunkBytes);
constexpr long long D = static_cast<long long>(kaltor::kDirectPieceBytes);
constexpr long long M = kaltor::kPipelineMinBytes;

long long fixedClock() { return 1700000000; }
constexpr kaltor::RunSettings kSettings{fixedClock, INT32_MAX};

struct Outcome {
  Ending ending;
  std::string written;  // the output after the commit; empty when none
  long long directBytes;
  int refused;
};

class DataPaths : public ::testing::Test {
 protected:
  void SetUp() override { ops = testsupport::lockedFakeOps(); }
  void TearDown() override { kaltor::pinThreads(0); }

  // Runs `direction` from the fake input `in` into the new fake name /out on
  // `path`, and commits or aborts as the tool does.
  Outcome run(std::uint8_t direction, DataPath path, int inFd = -1) {
    if (fs.exists("/out")) fs.remove("/out");
    fs.directBytesWritten = 0;
    fs.directRefused = 0;
    const bool ownInput = inFd < 0;
    if (ownInput) inFd = ops.openat(AT_FDCWD, "/in", O_RDONLY, 0);
    kaltor::OutputFile out;
    EXPECT_EQ(kaltor::openOutput(&out, "/out", inFd, ops), kaltor::OutputOpen::kOpened);
    // The fake's statx gives no alignment: the path is the test's to choose.
    EXPECT_EQ(out.writes.path, DataPath::kBuffered);
    if (path == DataPath::kDirect) out.writes = {DataPath::kDirect, kAlign, kAlign};
    for (const auto& [op, error, skip] : faults) fs.failOnce(op, error, "<tmpfile>", skip);
    Outcome o;
    o.ending = kaltor::runFile(direction, ops, inFd, "in", &out, kKeyText, kSettings).ending;
    if (ownInput) ops.close(inFd);
    if (o.ending == Ending::kDone && kaltor::commitOutput(&out, ops).error != 0)
      o.ending = Ending::kUsage;
    if (o.ending != Ending::kDone) kaltor::abortOutput(&out, ops);
    o.written = fs.exists("/out") ? fs.readFile("/out") : "";
    o.directBytes = fs.directBytesWritten;
    o.refused = fs.directRefused;
    const std::vector<std::string> left = o.ending == Ending::kDone
                                              ? std::vector<std::string>{"in", "out"}
                                              : std::vector<std::string>{"in"};
    EXPECT_EQ(fs.names("/"), left);
    return o;
  }

  struct Fault {
    testsupport::FakeOp op;
    int error;
    int skip;
  };
  std::vector<Fault> faults;
  FakeFs fs;
  kaltor::FileOps ops;
};

// What went out direct: every aligned unit from the first one past the page
// that holds the header (enciphering) or from offset 0 (deciphering).
long long expectedDirect(long long outputBytes, bool encipher) {
  const long long from = encipher ? P : 0;
  return std::max(0LL, outputBytes / kAlign * kAlign - from);
}

TEST_F(DataPaths, EachPathWritesTheSameBytesAndTheAlignedBulkGoesDirect) {
  const std::vector<long long> sizes = {
      0, 1,     15,     16, 17,    496,   511, 512,   513,        P - 17,     P - 16,       P - 15,
      P, P + 1, C - 16, C,  C + 1, M - 1, M,   M + 1, D + P - 16, 2 * D + 17, 3 * D + C + 5};
  for (long long size : sizes) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " workers");
      kaltor::pinThreads(threads);
      fs.writeFile("/in", randomString(static_cast<std::size_t>(size), 31));
      const Outcome buffered = run(kaltor::cipher::DIRECTION_ENCRYPT, DataPath::kBuffered);
      const Outcome direct = run(kaltor::cipher::DIRECTION_ENCRYPT, DataPath::kDirect);
      ASSERT_EQ(buffered.ending, Ending::kDone);
      ASSERT_EQ(direct.ending, Ending::kDone);
      EXPECT_TRUE(direct.written == buffered.written);
      EXPECT_EQ(buffered.directBytes, 0);
      EXPECT_EQ(direct.directBytes,
                expectedDirect(static_cast<long long>(direct.written.size()), true));
      EXPECT_EQ(direct.refused, 0);

      const std::string plain = fs.readFile("/in");
      fs.writeFile("/in", direct.written);
      const Outcome back = run(kaltor::cipher::DIRECTION_DECRYPT, DataPath::kDirect);
      const Outcome backBuffered = run(kaltor::cipher::DIRECTION_DECRYPT, DataPath::kBuffered);
      ASSERT_EQ(back.ending, Ending::kDone);
      EXPECT_TRUE(back.written == plain);
      EXPECT_TRUE(backBuffered.written == plain);
      EXPECT_EQ(back.directBytes, expectedDirect(size, false));
      EXPECT_EQ(back.refused, 0);
    }
  }
}

// Where the kernel refuses a step of the direct path, the run goes on buffered
// and says nothing.
TEST_F(DataPaths, ARefusedStepOfTheDirectPathLeavesTheRunBuffered) {
  kaltor::pinThreads(2);
  fs.writeFile("/in", randomString(static_cast<std::size_t>(2 * D + 100), 32));
  const Outcome buffered = run(kaltor::cipher::DIRECTION_ENCRYPT, DataPath::kBuffered);
  ASSERT_EQ(buffered.ending, Ending::kDone);

  faults = {{testsupport::FakeOp::fcntl, EINVAL, 0}};  // F_GETFL before the first F_SETFL
  Outcome o = run(kaltor::cipher::DIRECTION_ENCRYPT, DataPath::kDirect);
  EXPECT_EQ(o.ending, Ending::kDone);
  EXPECT_TRUE(o.written == buffered.written);
  EXPECT_EQ(o.directBytes, 0);

  faults = {{testsupport::FakeOp::fcntl, EINVAL, 1}};  // the F_SETFL itself
  o = run(kaltor::cipher::DIRECTION_ENCRYPT, DataPath::kDirect);
  EXPECT_EQ(o.ending, Ending::kDone);
  EXPECT_TRUE(o.written == buffered.written);
  EXPECT_EQ(o.directBytes, 0);

  // Memory that the file system finds out of line: the first direct write is
  // refused, and the rest goes plain.
  faults.clear();
  fs.directAlign = 1024 * 1024;
  o = run(kaltor::cipher::DIRECTION_ENCRYPT, DataPath::kDirect);
  EXPECT_EQ(o.ending, Ending::kDone);
  EXPECT_TRUE(o.written == buffered.written);
  EXPECT_EQ(o.refused, 1);
  EXPECT_EQ(o.directBytes, 0);
}

// A full file system, or a failing device, fails the run alike on each path:
// the same ending, no output and no temporary file left.
TEST_F(DataPaths, AFailedWriteEndsTheRunAlikeOnEachPath) {
  const long long size = 2 * D + C + 9;
  const std::string plain = randomString(static_cast<std::size_t>(size), 33);
  for (int threads : {1, 3}) {
    kaltor::pinThreads(threads);
    for (long long beyond : {0LL, 15LL, 16LL, P - 1, P, P + kAlign, D, D + 1, size}) {
      SCOPED_TRACE(std::to_string(beyond) + " bytes written, " + std::to_string(threads) +
                   " workers");
      fs.writeFile("/in", plain);
      fs.writeFailsBeyond = beyond;
      fs.bytesWritten = 0;
      const Outcome buffered = run(kaltor::cipher::DIRECTION_ENCRYPT, DataPath::kBuffered);
      fs.bytesWritten = 0;
      const Outcome direct = run(kaltor::cipher::DIRECTION_ENCRYPT, DataPath::kDirect);
      EXPECT_EQ(direct.ending, buffered.ending);
      EXPECT_EQ(direct.ending, beyond < 16 ? Ending::kHeaderWriteError : Ending::kDataWriteError);
      fs.writeFailsBeyond = -1;
    }
  }
  // A device error on a direct write is the write error it is on a plain one.
  kaltor::pinThreads(1);
  fs.writeFile("/in", plain);
  faults = {{testsupport::FakeOp::write, EIO, 3}};
  EXPECT_EQ(run(kaltor::cipher::DIRECTION_ENCRYPT, DataPath::kDirect).ending,
            Ending::kDataWriteError);
}

// A stream's data starts at offset 16 and its header is written last, at
// offset 0, once O_DIRECT is off again: the bytes are those of the same
// content from a regular file.
TEST_F(DataPaths, AStreamWritesTheRegularFilesBytesOnEachPath) {
  // 2 * D + 496 ends the data on an aligned offset: nothing clears O_DIRECT
  // before the header but the end of the data.
  for (long long size : {0LL, 5LL, P - 16, P + 3, 2 * D + 77, 2 * D + 496}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    kaltor::pinThreads(2);
    const std::string plain = randomString(static_cast<std::size_t>(size), 34);
    fs.writeFile("/in", plain);
    const Outcome regular = run(kaltor::cipher::DIRECTION_ENCRYPT, DataPath::kBuffered);
    ASSERT_EQ(regular.ending, Ending::kDone);
    for (DataPath path : {DataPath::kBuffered, DataPath::kDirect}) {
      int pipeFds[2];
      ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
      std::thread feeder([&] {
        (void)!write(pipeFds[1], plain.data(), plain.size());
        close(pipeFds[1]);
      });
      const Outcome streamed = run(kaltor::cipher::DIRECTION_ENCRYPT, path, pipeFds[0]);
      feeder.join();
      close(pipeFds[0]);
      ASSERT_EQ(streamed.ending, Ending::kDone);
      EXPECT_TRUE(streamed.written == regular.written);
      if (path == DataPath::kDirect) {
        EXPECT_EQ(streamed.directBytes,
                  expectedDirect(static_cast<long long>(streamed.written.size()), true));
        EXPECT_EQ(streamed.refused, 0);
      }
    }
  }
}

// Direct output's larger pieces stay within the memory the process may lock,
// where the buffered path's chunks would be locked; no ring passes 16 MiB.
TEST(DirectPieces, StayWithinTheMemoryLockLimitAndTheRingsBound) {
  constexpr std::size_t K = 1024;
  const struct {
    std::size_t asked, slots, lockable, expected;
  } cases[] = {
      {4 * K * K, 4, SIZE_MAX, 4 * K * K},  // root, two workers
      {4 * K * K, 4, 8 * K * K, K * K},     // the usual 8 MiB limit
      {4 * K * K, 4, 64 * K, 256 * K},      // never below a buffered chunk
      {256 * K, 4, 64 * K, 256 * K},        // buffered chunks as before
      {4 * K * K, 8, SIZE_MAX, 2 * K * K},  // four workers: 16 MiB in all
      {256 * K, 2048, SIZE_MAX, 8 * K},     // 1024 workers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " bytes asked, " + std::to_string(c.slots) + " slots");
    EXPECT_EQ(kaltor::ringChunkBytes(c.asked, c.slots, c.lockable), c.expected);
  }
}

}  // namespace
