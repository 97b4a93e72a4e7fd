// SPDX-License-Identifier: MIT
// The runs driven directly, on the fake file system, which keeps what is
// written and can make reads and writes fail at a chosen byte.
#include "tool/run/runs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/cipher_interface.h"
#include "tests/support/blocks.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tool/run/threads.h"

namespace {

using testsupport::randomString;
using tooltest::padded;

constexpr std::size_t C = kaltor::kChunkBytes;
const char kKeyText[] = "0123456789ABCDEF0F1E2D3C4B5A69788796A5B4C3D2E1F0FEDCBA9876543210";

// The one-block-per-call reference: every block by itself through CBC from a
// zero IV, one encryptBlocks or decryptBlocks call per block.
struct Reference {
  kaltor::cipher::KeyRecord enc;
  kaltor::cipher::KeyRecord dec;
  kaltor::cipher::CipherRecord cbc;
  Reference() {
    EXPECT_EQ(kaltor::cipher::makeKey(&enc, 0, 256, kKeyText), 1);
    EXPECT_EQ(kaltor::cipher::makeKey(&dec, 1, 256, kKeyText), 1);
    EXPECT_EQ(kaltor::cipher::cipherInit(&cbc, kaltor::cipher::MODE_CBC, nullptr), 1);
  }
  std::string encipherBlocks(const std::string& plain) const {
    std::string out;
    for (std::size_t at = 0; at < plain.size(); at += 16) {
      std::uint8_t block[16] = {};
      std::memcpy(block, plain.data() + at, std::min<std::size_t>(16, plain.size() - at));
      kaltor::cipher::encryptBlocks(&cbc, &enc, block, 128, block);
      out.append(reinterpret_cast<char*>(block), 16);
    }
    return out;
  }
  std::string decipherBlock(std::string piece) const {
    piece.resize(16, '\0');
    std::uint8_t block[16];
    std::memcpy(block, piece.data(), 16);
    kaltor::cipher::decryptBlocks(&cbc, &dec, block, 128, block);
    return std::string(reinterpret_cast<char*>(block), 16);
  }
  // The deciphering loop block by block, for a header that records `size`;
  // a block cut short ends it unwritten.
  std::string decipherData(const std::string& data, long long size) const {
    std::string out;
    long long remaining = size;
    std::size_t at = 0;
    while (remaining > 0 && at + 16 <= data.size()) {
      const std::string piece = data.substr(at, 16);
      const std::string block = decipherBlock(piece);
      const long long m = remaining > 16 ? 16 : remaining;
      out += block.substr(0, static_cast<std::size_t>(m));
      if (m < 16) break;
      remaining -= static_cast<long long>(piece.size());
      at += piece.size();
    }
    return out;
  }
  std::string header(const std::string& text) const {
    std::string block = text;
    block.resize(16, '\0');
    return encipherBlocks(block);
  }
};

class Runs : public ::testing::Test {
 protected:
  void TearDown() override { closeInput(); }

  // The fake file system as a fresh test case finds it: no faults, nothing
  // written yet.
  void reset() {
    closeInput();
    fs.readFailsAfter = fs.readEndsOnceAt = fs.writeFailsBeyond = -1;
    fs.bytesRead = fs.bytesWritten = 0;
    if (fs.exists("/out")) fs.remove("/out");
  }

  // Opens `bytes` as the run's input file.
  void input(const std::string& bytes) {
    closeInput();
    fs.writeFile("/in", bytes);
    inFd = ops.openat(AT_FDCWD, "/in", O_RDONLY, 0);
    ASSERT_GE(inFd, 0);
  }
  void closeInput() {
    if (inFd >= 0) ops.close(inFd);
    inFd = -1;
  }

  // One run into "/out", which collects every byte written since reset();
  // true when the run completed.
  bool run(std::uint8_t direction, const char* keyText = kKeyText) {
    kaltor::OutputFile out{};
    out.fd = ops.openat(AT_FDCWD, "/out", O_WRONLY | O_CREAT | O_APPEND, 0644);
    testing::internal::CaptureStdout();
    const bool done = kaltor::transformFile(direction, ops, inFd, "in-name", &out, keyText);
    printed = testing::internal::GetCapturedStdout();
    ops.close(out.fd);
    return done;
  }

  std::string written() const { return fs.exists("/out") ? fs.readFile("/out") : ""; }
  long long inputOffset() const { return fs.offset(inFd); }

  testsupport::FakeFs fs;
  const kaltor::FileOps ops = testsupport::FakeFs::ops();
  int inFd = -1;
  std::string printed;
  Reference ref;
};

TEST_F(Runs, WholeChunkEncipheringWritesWhatBlockByBlockWrites) {
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, C - 17,
        C - 1, C, C + 1, 2 * C - 16, 2 * C + 15, 3 * C}) {
    SCOPED_TRACE(size);
    reset();
    const std::string plain = randomString(size, static_cast<std::uint32_t>(size));
    input(plain);
    ASSERT_TRUE(run(kaltor::cipher::DIRECTION_ENCRYPT));
    EXPECT_EQ(printed, "");
    ASSERT_EQ(written().size(), 16 + padded(size));
    EXPECT_TRUE(written().substr(16) == ref.encipherBlocks(plain));
    const std::string header = ref.decipherBlock(written().substr(0, 16));
    EXPECT_EQ(header.substr(0, std::to_string(size).size() + 1), std::to_string(size) + " ");
    closeInput();
  }
}

TEST_F(Runs, WholeChunkDecipheringWritesWhatBlockByBlockWrites) {
  const struct {
    long long size;       // recorded in the header
    std::size_t dataLen;  // bytes after the header
  } cases[] = {
      {0, 0},
      {1, 16},
      {16, 16},
      {17, 32},
      {C - 17, C - 16},
      {C - 1, C},
      {C, C},
      {C + 1, C + 16},
      {2 * C + 15, 2 * C + 16},
      {3 * C, 3 * C},
      // more data than the size records: the rest is never read
      {C - 1, 2 * C + 16},
      {C + 1, 3 * C},
      {40, 3 * C},
      {0, 64},
      // less data than the size records, last block whole or cut short
      {2 * C + 15, C},
      {2 * C + 15, C + 1},
      {C, C - 5},
      {C, C - 11},
      {C + 20, C + 5},
      {2147483647, 2 * C + 7},
      {5, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " recorded, " + std::to_string(c.dataLen) + " held");
    reset();
    const std::string data =
        ref.encipherBlocks(randomString(padded(c.dataLen), static_cast<std::uint32_t>(c.dataLen)))
            .substr(0, c.dataLen);
    const std::string file = ref.header(std::to_string(c.size) + " 1 2 3") + data;
    input(file);
    const bool cutShort = c.size > 0 && static_cast<long long>(c.dataLen) < (c.size + 15) / 16 * 16;
    EXPECT_EQ(run(kaltor::cipher::DIRECTION_DECRYPT), !cutShort);
    EXPECT_EQ(printed, cutShort ? "** ERROR, file 'in-name' is cut short **\n" : "");
    const std::string expected = ref.decipherData(data, c.size);
    EXPECT_EQ(written().size(), expected.size());
    EXPECT_TRUE(written() == expected);
    // Block by block reads stop after the blocks the size needs; so must the
    // chunks, or a FIFO would be drained further.
    const long long needed =
        16 + static_cast<long long>(padded(static_cast<std::size_t>(c.size > 0 ? c.size : 0)));
    EXPECT_EQ(inputOffset(), std::min<long long>(needed, static_cast<long long>(file.size())));
    closeInput();
  }
}

// The ending of a file cut short keeps what the long form's message reports:
// the bytes the file held and those its header's size needs, the header
// counted in both; on one thread and through the pipeline alike.
TEST_F(Runs, ACutShortEndingCountsTheBytesHeldAndNeeded) {
  const struct {
    long long size;       // recorded in the header
    std::size_t dataLen;  // bytes after the header
    int threads;
  } cases[] = {{100000, 1024, 1}, {100000, 1031, 1}, {100001, 0, 1}, {5000000, 2500007, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " recorded, " + std::to_string(c.dataLen) + " held");
    reset();
    kaltor::pinThreads(c.threads);
    input(ref.header(std::to_string(c.size) + " 1 2 3") + std::string(c.dataLen, 'x'));
    kaltor::OutputFile out{};
    out.fd = ops.openat(AT_FDCWD, "/out", O_WRONLY | O_CREAT | O_APPEND, 0644);
    const kaltor::RunEnding e =
        kaltor::runFile(kaltor::cipher::DIRECTION_DECRYPT, ops, inFd, "in-name", &out, kKeyText);
    ops.close(out.fd);
    kaltor::pinThreads(0);
    EXPECT_EQ(e.ending, kaltor::Ending::kCutShort);
    EXPECT_STREQ(e.name, "in-name");
    EXPECT_EQ(e.present, 16 + static_cast<long long>(c.dataLen));
    EXPECT_EQ(e.implied, 16 + (c.size + 15) / 16 * 16);
    EXPECT_EQ(written().size(), c.dataLen / 16 * 16);
  }
}

// A terminal can deliver more after the user ended the input; a stdio stream
// reads no further once it saw the end, and neither do the runs.
TEST_F(Runs, AnInputIsNotReadAgainOnceItHasEnded) {
  const std::string data = ref.encipherBlocks(randomString(64, 11));
  for (long long size : {40, 10}) {
    SCOPED_TRACE(size);
    reset();
    input(ref.header(std::to_string(size) + " 7") + data);
    fs.readEndsOnceAt = 16 + 5;
    // Ended inside the first block: the file is cut short, and that block not written.
    EXPECT_FALSE(run(kaltor::cipher::DIRECTION_DECRYPT));
    EXPECT_EQ(printed, "** ERROR, file 'in-name' is cut short **\n");
    EXPECT_EQ(written(), "");
    EXPECT_EQ(inputOffset(), 16 + 5);
    closeInput();
  }
  reset();
  input(randomString(100, 12));
  fs.readEndsOnceAt = 5;
  EXPECT_FALSE(run(kaltor::cipher::DIRECTION_ENCRYPT));
  EXPECT_EQ(printed, "** ERROR reading input\n");
  EXPECT_EQ(inputOffset(), 5);
}

TEST_F(Runs, DecipheringRefusesAHeaderThatIsNotText) {
  input(ref.header(std::string("12\x01", 3)) + ref.encipherBlocks(std::string(32, 'a')));
  EXPECT_FALSE(run(kaltor::cipher::DIRECTION_DECRYPT));
  EXPECT_EQ(printed, "** ERROR, wrong key or not an enciphered file\n");
  EXPECT_EQ(written(), "");
}

TEST_F(Runs, DecipheringWithAnotherKeyIsReportedAndWritesNothing) {
  input(ref.header("32 1 2 3") + ref.encipherBlocks(std::string(32, 'a')));
  const char other[] = "1123456789ABCDEF0F1E2D3C4B5A69788796A5B4C3D2E1F0FEDCBA9876543210";
  EXPECT_FALSE(run(kaltor::cipher::DIRECTION_DECRYPT, other));
  EXPECT_EQ(printed, "** ERROR, wrong key or not an enciphered file\n");
  EXPECT_EQ(written(), "");
}

TEST_F(Runs, ReadErrorsFailEitherRun) {
  const std::string plain = randomString(2 * C + 40, 7);
  const std::string file =
      ref.header(std::to_string(plain.size()) + " 0") + ref.encipherBlocks(plain);
  const struct {
    std::uint8_t direction;
    long long failsAt;
  } cases[] = {
      {kaltor::cipher::DIRECTION_ENCRYPT, 0},
      {kaltor::cipher::DIRECTION_ENCRYPT, 5},
      {kaltor::cipher::DIRECTION_ENCRYPT, C + 3},
      {kaltor::cipher::DIRECTION_ENCRYPT, 2 * C + 39},
      {kaltor::cipher::DIRECTION_DECRYPT, 0},
      {kaltor::cipher::DIRECTION_DECRYPT, 15},
      {kaltor::cipher::DIRECTION_DECRYPT, 16},
      {kaltor::cipher::DIRECTION_DECRYPT, C + 3},
      {kaltor::cipher::DIRECTION_DECRYPT, 2 * C + 16 + 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.direction) + " at " + std::to_string(c.failsAt));
    reset();
    input(c.direction == kaltor::cipher::DIRECTION_ENCRYPT ? plain : file);
    fs.readFailsAfter = c.failsAt;
    EXPECT_FALSE(run(c.direction));
    EXPECT_EQ(printed, "** ERROR reading input\n");
    closeInput();
  }
}

TEST_F(Runs, EncipheringAFileThatChangesSizeWhileReadFails) {
  input(randomString(C + 500, 3));
  fs.before(testsupport::FakeOp::read, [this] { fs.append("/in", "x"); });
  EXPECT_FALSE(run(kaltor::cipher::DIRECTION_ENCRYPT));
  EXPECT_EQ(printed, "** ERROR reading input\n");

  reset();
  input(randomString(C + 500, 3));
  fs.before(testsupport::FakeOp::read, [this] { fs.setSize("/in", 100); });
  EXPECT_FALSE(run(kaltor::cipher::DIRECTION_ENCRYPT));
  EXPECT_EQ(printed, "** ERROR reading input\n");
}

TEST_F(Runs, WriteFailuresNameWhatFailed) {
  const std::string plain = randomString(2 * C + 1, 9);
  const std::string file = ref.header(std::to_string(plain.size())) + ref.encipherBlocks(plain);
  const struct {
    std::uint8_t direction;
    long long failsAt;
    const char* message;
  } cases[] = {
      {kaltor::cipher::DIRECTION_ENCRYPT, 0, "** ERROR writing output header\n"},
      {kaltor::cipher::DIRECTION_ENCRYPT, 15, "** ERROR writing output header\n"},
      {kaltor::cipher::DIRECTION_ENCRYPT, 16, "** ERROR writing data\n"},
      {kaltor::cipher::DIRECTION_ENCRYPT, 16 + C, "** ERROR writing data\n"},
      {kaltor::cipher::DIRECTION_ENCRYPT, 16 + 2 * C + 15, "** ERROR writing data\n"},
      {kaltor::cipher::DIRECTION_DECRYPT, 0, "** ERROR writing data\n"},
      {kaltor::cipher::DIRECTION_DECRYPT, 2 * C, "** ERROR writing data\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.direction) + " at " + std::to_string(c.failsAt));
    reset();
    input(c.direction == kaltor::cipher::DIRECTION_ENCRYPT ? plain : file);
    fs.writeFailsBeyond = c.failsAt;
    EXPECT_FALSE(run(c.direction));
    EXPECT_EQ(printed, c.message);
    closeInput();
  }
}

TEST_F(Runs, EncipheringNeedsAnOpenRegularFileTheHeaderCanDescribe) {
  EXPECT_FALSE(run(kaltor::cipher::DIRECTION_ENCRYPT));  // no input: inFd is -1
  EXPECT_EQ(printed, "** ERROR, file 'in-name' not found **\n");
  EXPECT_EQ(written(), "");

  fs.mkfifo("/fifo");
  inFd = ops.openat(AT_FDCWD, "/fifo", O_RDONLY, 0);
  EXPECT_FALSE(run(kaltor::cipher::DIRECTION_ENCRYPT));
  EXPECT_EQ(printed, "** ERROR, file 'in-name' is not a regular file **\n");
  closeInput();

  fs.writeFile("/sparse", "");
  fs.setSize("/sparse", 2147483648LL);
  inFd = ops.openat(AT_FDCWD, "/sparse", O_RDONLY, 0);
  ASSERT_GE(inFd, 0);
  EXPECT_FALSE(run(kaltor::cipher::DIRECTION_ENCRYPT));
  EXPECT_EQ(printed, "** ERROR, file 'in-name' is too large **\n");
  EXPECT_EQ(written(), "");

  // One byte less is the largest size a header holds: it is taken (the read is
  // made to fail at once rather than encipher 2 GiB).
  fs.setSize("/sparse", 2147483647LL);
  fs.readFailsAfter = 0;
  EXPECT_FALSE(run(kaltor::cipher::DIRECTION_ENCRYPT));
  EXPECT_EQ(printed, "** ERROR reading input\n");
  ASSERT_EQ(written().size(), 16u);
  EXPECT_EQ(ref.decipherBlock(written()).substr(0, 11), "2147483647 ");
}

TEST_F(Runs, DecipheringNeedsAWholeHeader) {
  EXPECT_FALSE(run(kaltor::cipher::DIRECTION_DECRYPT));  // no input
  EXPECT_EQ(printed, "** ERROR reading input\n");
  input(ref.header("5 1 2 3").substr(0, 15));
  EXPECT_FALSE(run(kaltor::cipher::DIRECTION_DECRYPT));
  EXPECT_EQ(printed, "** ERROR reading input\n");
  EXPECT_EQ(written(), "");
}

TEST_F(Runs, KeySetUpFailureIsReportedWithItsCode) {
  input("abc");
  const char bad[] = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEG";
  EXPECT_FALSE(run(kaltor::cipher::DIRECTION_ENCRYPT, bad));
  EXPECT_EQ(printed, "** ERROR on makeKey: -2\n");
  EXPECT_EQ(written(), "");
}

}  // namespace
