// The runs driven directly, through a FileOps that records what is written and
// can make reads and writes fail at a chosen byte.
#include "tool/runs.h"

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
#include "tests/support/bytes.h"
#include "tests/support/scratch_dir.h"
#include "tests/tool/blocks.h"

namespace {

using testsupport::randomString;
using tooltest::padded;

// The sizes and failure points below lie around multiples of the chunk, where a block could be
// lost, doubled or padded in the wrong place.
constexpr std::size_t C = kaltor::kChunkBytes;
const char kKeyText[] = "0123456789ABCDEF0F1E2D3C4B5A69788796A5B4C3D2E1F0FEDCBA9876543210";

// What the fake system calls do; reset by the fixture.
struct FakeIo {
  // Header and data land in the one string, so its length is also the offset at which the next
  // write starts.
  std::string written;
  long long readFailsAt = -1;   // a read fails with EIO once this many bytes were read
  long long writeFailsAt = -1;  // a write fails with ENOSPC that would pass this many bytes
  // Counted over all reads of a run, the header's 16 bytes included when deciphering.
  long long bytesRead = 0;
  long long endsOnceAt = -1;  // a read returns 0 (end of input) once at this byte
  std::string growPath;       // at the first read, append a byte to this file
  std::string shrinkPath;     // at the first read, cut this file to 100 bytes
};
// Global because the read and write functions have no parameter that could carry a test's state.
FakeIo io;

// Changes the file first, then applies the early end, then the failure, and only then reads. Both
// limits shorten a read that would pass them, so the event falls on the exact byte: with
// readFailsAt at 5, a large first read returns 5 bytes and the next one fails.
ssize_t fakeRead(int fd, void* buf, std::size_t count) {
  if (!io.growPath.empty()) {
    // A descriptor of its own leaves the offset of the run's input alone, and clearing the path
    // afterwards makes the change happen once.
    const int f = open(io.growPath.c_str(), O_WRONLY | O_APPEND);
    if (f < 0 || write(f, "x", 1) != 1) return -1;
    close(f);
    io.growPath.clear();
  }
  if (!io.shrinkPath.empty()) {
    if (truncate(io.shrinkPath.c_str(), 100) != 0) return -1;
    io.shrinkPath.clear();
  }
  if (io.endsOnceAt >= 0) {
    if (io.bytesRead == io.endsOnceAt) {
      // Used up here, so a run that read on after the end would get real data and move the input's
      // offset, which the tests check.
      io.endsOnceAt = -1;
      return 0;
    }
    if (io.bytesRead < io.endsOnceAt) {
      count = std::min<std::size_t>(count, static_cast<std::size_t>(io.endsOnceAt - io.bytesRead));
    }
  }
  if (io.readFailsAt >= 0) {
    // Unlike the early end this stays in force: each later read fails too.
    if (io.bytesRead >= io.readFailsAt) {
      errno = EIO;
      return -1;
    }
    const auto left = static_cast<std::size_t>(io.readFailsAt - io.bytesRead);
    if (count > left) count = left;
  }
  const ssize_t n = read(fd, buf, count);
  if (n > 0) io.bytesRead += n;
  return n;
}

ssize_t fakeWrite(int, const void* buf, std::size_t count) {
  // A write that would pass the limit is refused whole, with nothing recorded; one that just
  // reaches it succeeds. With a limit of 16 the header still goes out and the first data write
  // fails.
  if (io.writeFailsAt >= 0 && static_cast<long long>(io.written.size() + count) > io.writeFailsAt) {
    errno = ENOSPC;
    return -1;
  }
  io.written.append(static_cast<const char*>(buf), count);
  return static_cast<ssize_t>(count);
}

// A copy of the real operations with only read and write replaced, so the others still act on the
// real file system.
const kaltor::FileOps fakeOps = [] {
  kaltor::FileOps ops = kaltor::posixFileOps;
  ops.read = fakeRead;
  ops.write = fakeWrite;
  return ops;
}();

// The one-block-per-call reference: every block by itself through CBC from a
// zero IV, one encryptBlocks or decryptBlocks call per block.
struct Reference {
  // Enciphering and deciphering each need a key record of their own, made for that direction from
  // the same text.
  cipher::KeyRecord enc;
  cipher::KeyRecord dec;
  cipher::CipherRecord cbc;
  Reference() {
    EXPECT_EQ(cipher::makeKey(&enc, 0, 256, kKeyText), 1);
    EXPECT_EQ(cipher::makeKey(&dec, 1, 256, kKeyText), 1);
    EXPECT_EQ(cipher::cipherInit(&cbc, cipher::MODE_CBC, nullptr), 1);
  }
  // Nothing is carried from one block to the next, so equal blocks encipher alike. The last block
  // is filled up with zeros: 17 bytes give 32, the second block holding 1 byte and 15 zeros. Empty
  // input gives an empty string.
  std::string encipherBlocks(const std::string& plain) const {
    std::string out;
    for (std::size_t at = 0; at < plain.size(); at += 16) {
      std::uint8_t block[16] = {};
      std::memcpy(block, plain.data() + at, std::min<std::size_t>(16, plain.size() - at));
      cipher::encryptBlocks(&cbc, &enc, block, 128, block);
      out.append(reinterpret_cast<char*>(block), 16);
    }
    return out;
  }
  // A piece cut short is filled with zeros before it is deciphered, so even 5 bytes give a full
  // block of 16, though not the original text.
  std::string decipherBlock(std::string piece) const {
    piece.resize(16, '\0');
    std::uint8_t block[16];
    std::memcpy(block, piece.data(), 16);
    cipher::decryptBlocks(&cbc, &dec, block, 128, block);
    return std::string(reinterpret_cast<char*>(block), 16);
  }
  // The deciphering loop block by block, for a header that records `size`.
  std::string decipherData(const std::string& data, long long size) const {
    std::string out;
    long long remaining = size;
    std::size_t at = 0;
    while (remaining > 0 && at < data.size()) {
      const std::string piece = data.substr(at, 16);
      const std::string block = decipherBlock(piece);
      // How much of a block is kept depends on the size still due, not on the bytes the piece
      // held. With 32 recorded and 27 held, the second piece has 11 bytes but still gives 16, so
      // 32 come out; with 5 recorded and 3 held, 5 come out.
      const long long m = remaining > 16 ? 16 : remaining;
      out += block.substr(0, static_cast<std::size_t>(m));
      if (m < 16) break;
      // Reduced by what was read rather than by what was put out; the two differ just for a piece
      // cut short, which is the last one anyway.
      remaining -= static_cast<long long>(piece.size());
      at += piece.size();
    }
    return out;
  }
  std::string header(const std::string& text) const {
    std::string block = text;
    // Fills with zeros up to one block, and would cut off text longer than 16 characters.
    block.resize(16, '\0');
    return encipherBlocks(block);
  }
};

// Each test sets up the input with input(), sets the failures it wants in io, calls run() and then
// looks at printed, io.written and the input's offset. A test that makes several runs has to reset
// io itself, as SetUp comes once per test, and has to close inFd before it opens another input.
class Runs : public ::testing::Test {
 protected:
  void SetUp() override { io = FakeIo{}; }
  void TearDown() override {
    if (inFd >= 0) close(inFd);
  }

  // Opens `bytes` as the run's input file.
  void input(const std::string& bytes) {
    testsupport::writeFile(dir.at("in"), bytes);
    inFd = open(dir.at("in").c_str(), O_RDONLY);
    ASSERT_GE(inFd, 0);
  }

  // True when the run completed.
  bool run(std::uint8_t direction, const char* keyText = kKeyText) {
    kaltor::OutputFile out{};
    // Any number that is not negative would do, as long as the output is only written through the
    // fake.
    out.fd = 99;  // the fake write ignores it
    // Error messages go to standard output; capturing them for this one call lets the tests
    // compare the exact text.
    testing::internal::CaptureStdout();
    const bool done = kaltor::transformFile(direction, fakeOps, inFd, "in-name", &out, keyText);
    printed = testing::internal::GetCapturedStdout();
    return done;
  }

  // Tells how far the run consumed its input, since the changes to the file go through other means
  // than this descriptor.
  long long inputOffset() const { return lseek(inFd, 0, SEEK_CUR); }

  testsupport::ScratchDir dir;
  // -1 means no input is open; tests also hand it to a run as it is, to see a missing input
  // reported.
  int inFd = -1;
  std::string printed;
  Reference ref;
};

// For 17 bytes the run has to write 48: the header's 16 and two blocks. Sizes just below, at and
// above a chunk show that the chunks join without a seam.
TEST_F(Runs, WholeChunkEncipheringWritesWhatBlockByBlockWrites) {
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, C - 17,
        C - 1, C, C + 1, 2 * C - 16, 2 * C + 15, 3 * C}) {
    SCOPED_TRACE(size);
    // Without this the bytes of the previous size would still be in written.
    io = FakeIo{};
    const std::string plain = randomString(size, static_cast<std::uint32_t>(size));
    input(plain);
    ASSERT_TRUE(run(cipher::DIRECTION_ENCRYPT));
    EXPECT_EQ(printed, "");
    ASSERT_EQ(io.written.size(), 16 + padded(size));
    EXPECT_TRUE(io.written.substr(16) == ref.encipherBlocks(plain));
    // Only the size and the space after it are compared; what follows them in the header is left
    // open.
    const std::string header = ref.decipherBlock(io.written.substr(0, 16));
    EXPECT_EQ(header.substr(0, std::to_string(size).size() + 1), std::to_string(size) + " ");
    close(inFd);
    // Marks the descriptor as closed, so that TearDown does not close the same number again.
    inFd = -1;
  }
}

// Data that ends before the recorded size does not fail the run: it completes with what the blocks
// held give. Data beyond the size is neither written nor read.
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
    io = FakeIo{};
    // Whole blocks are enciphered first and then cut to dataLen, so a length such as C - 5 leaves
    // a real block with its end missing.
    const std::string data =
        ref.encipherBlocks(randomString(padded(c.dataLen), static_cast<std::uint32_t>(c.dataLen)))
            .substr(0, c.dataLen);
    const std::string file = ref.header(std::to_string(c.size) + " 1 2 3") + data;
    input(file);
    ASSERT_TRUE(run(cipher::DIRECTION_DECRYPT));
    EXPECT_EQ(printed, "");
    const std::string expected = ref.decipherData(data, c.size);
    EXPECT_EQ(io.written.size(), expected.size());
    EXPECT_TRUE(io.written == expected);
    // Block by block reads stop after the blocks the size needs; so must the
    // chunks, or a FIFO would be drained further.
    const long long needed =
        16 + static_cast<long long>(padded(static_cast<std::size_t>(c.size > 0 ? c.size : 0)));
    // With 40 recorded the run stops at 16 + 48 = 64 however much follows; with 5 recorded and 3
    // held the file ends first, at 19.
    EXPECT_EQ(inputOffset(), std::min<long long>(needed, static_cast<long long>(file.size())));
    close(inFd);
    inFd = -1;
  }
}

// A terminal can deliver more after the user ended the input; a stdio stream
// reads no further once it saw the end, and neither do the runs.
TEST_F(Runs, AnInputIsNotReadAgainOnceItHasEnded) {
  const std::string data = ref.encipherBlocks(randomString(64, 11));
  for (long long size : {40, 10}) {
    SCOPED_TRACE(size);
    io = FakeIo{};
    input(ref.header(std::to_string(size) + " 7") + data);
    // The end comes after the header and 5 bytes of data. Those 5 are deciphered as a block filled
    // with zeros, of which 16 bytes are written when 40 are recorded and 10 when 10 are.
    io.endsOnceAt = 16 + 5;
    EXPECT_TRUE(run(cipher::DIRECTION_DECRYPT));
    EXPECT_TRUE(io.written ==
                ref.decipherBlock(data.substr(0, 5)).substr(0, size < 16 ? size : 16));
    EXPECT_EQ(inputOffset(), 16 + 5);
    close(inFd);
    inFd = -1;
  }
  // Enciphering has promised the file's full size in the header, so here an early end is an error,
  // not a shorter result.
  io = FakeIo{};
  input(randomString(100, 12));
  io.endsOnceAt = 5;
  EXPECT_FALSE(run(cipher::DIRECTION_ENCRYPT));
  EXPECT_EQ(printed, "** ERROR reading input\n");
  EXPECT_EQ(inputOffset(), 5);
}

TEST_F(Runs, DecipheringRefusesAHeaderThatIsNotText) {
  // The key is right and the data whole; the byte of value 1 after the digits is all that is
  // wrong. The explicit length fixes the text at three bytes.
  input(ref.header(std::string("12\x01", 3)) + ref.encipherBlocks(std::string(32, 'a')));
  EXPECT_FALSE(run(cipher::DIRECTION_DECRYPT));
  EXPECT_EQ(printed, "** ERROR, wrong key or not an enciphered file\n");
  EXPECT_EQ(io.written, "");
}

TEST_F(Runs, DecipheringWithAnotherKeyIsReportedAndWritesNothing) {
  input(ref.header("32 1 2 3") + ref.encipherBlocks(std::string(32, 'a')));
  // Differs from kKeyText in its first digit alone.
  const char other[] = "1123456789ABCDEF0F1E2D3C4B5A69788796A5B4C3D2E1F0FEDCBA9876543210";
  EXPECT_FALSE(run(cipher::DIRECTION_DECRYPT, other));
  EXPECT_EQ(printed, "** ERROR, wrong key or not an enciphered file\n");
  EXPECT_EQ(io.written, "");
}

TEST_F(Runs, ReadErrorsFailEitherRun) {
  const std::string plain = randomString(2 * C + 40, 7);
  const std::string file =
      ref.header(std::to_string(plain.size()) + " 0") + ref.encipherBlocks(plain);
  // Failures before the first byte, inside the header, right after it, past the first chunk and
  // one byte before the end: the enciphered file is 2 * C + 64 long, and the last row fails at 2 *
  // C + 63. All give the same message.
  const struct {
    std::uint8_t direction;
    long long failsAt;
  } cases[] = {
      {cipher::DIRECTION_ENCRYPT, 0},
      {cipher::DIRECTION_ENCRYPT, 5},
      {cipher::DIRECTION_ENCRYPT, C + 3},
      {cipher::DIRECTION_ENCRYPT, 2 * C + 39},
      {cipher::DIRECTION_DECRYPT, 0},
      {cipher::DIRECTION_DECRYPT, 15},
      {cipher::DIRECTION_DECRYPT, 16},
      {cipher::DIRECTION_DECRYPT, C + 3},
      {cipher::DIRECTION_DECRYPT, 2 * C + 16 + 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.direction) + " at " + std::to_string(c.failsAt));
    io = FakeIo{};
    input(c.direction == cipher::DIRECTION_ENCRYPT ? plain : file);
    io.readFailsAt = c.failsAt;
    EXPECT_FALSE(run(c.direction));
    EXPECT_EQ(printed, "** ERROR reading input\n");
    close(inFd);
    inFd = -1;
  }
}

// The header goes out before the data is read and already records the size, so a file that then
// gains one byte or shrinks to 100 no longer matches it and the run must fail.
TEST_F(Runs, EncipheringAFileThatChangesSizeWhileReadFails) {
  input(randomString(C + 500, 3));
  io.growPath = dir.at("in");
  EXPECT_FALSE(run(cipher::DIRECTION_ENCRYPT));
  EXPECT_EQ(printed, "** ERROR reading input\n");

  io = FakeIo{};
  close(inFd);
  input(randomString(C + 500, 3));
  io.shrinkPath = dir.at("in");
  EXPECT_FALSE(run(cipher::DIRECTION_ENCRYPT));
  EXPECT_EQ(printed, "** ERROR reading input\n");
}

TEST_F(Runs, WriteFailuresNameWhatFailed) {
  const std::string plain = randomString(2 * C + 1, 9);
  // A header with the size alone, and zeros after it, is enough for deciphering to reach its data
  // writes.
  const std::string file = ref.header(std::to_string(plain.size())) + ref.encipherBlocks(plain);
  const struct {
    std::uint8_t direction;
    long long failsAt;
    const char* message;
  } cases[] = {
      {cipher::DIRECTION_ENCRYPT, 0, "** ERROR writing output header\n"},
      {cipher::DIRECTION_ENCRYPT, 15, "** ERROR writing output header\n"},
      {cipher::DIRECTION_ENCRYPT, 16, "** ERROR writing data\n"},
      {cipher::DIRECTION_ENCRYPT, 16 + C, "** ERROR writing data\n"},
      {cipher::DIRECTION_ENCRYPT, 16 + 2 * C + 15, "** ERROR writing data\n"},
      {cipher::DIRECTION_DECRYPT, 0, "** ERROR writing data\n"},
      {cipher::DIRECTION_DECRYPT, 2 * C, "** ERROR writing data\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.direction) + " at " + std::to_string(c.failsAt));
    io = FakeIo{};
    input(c.direction == cipher::DIRECTION_ENCRYPT ? plain : file);
    io.writeFailsAt = c.failsAt;
    EXPECT_FALSE(run(c.direction));
    EXPECT_EQ(printed, c.message);
    close(inFd);
    inFd = -1;
  }
}

TEST_F(Runs, EncipheringNeedsAnOpenRegularFileTheHeaderCanDescribe) {
  EXPECT_FALSE(run(cipher::DIRECTION_ENCRYPT));  // no input: inFd is -1
  EXPECT_EQ(printed, "** ERROR, file 'in-name' not found **\n");
  EXPECT_EQ(io.written, "");

  // An open descriptor is not enough: a pipe has no size to put in the header, which is written
  // first.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  inFd = fds[0];
  EXPECT_FALSE(run(cipher::DIRECTION_ENCRYPT));
  EXPECT_EQ(printed, "** ERROR, file 'in-name' is not a regular file **\n");
  close(fds[1]);
  close(inFd);

  const std::string sparse = dir.at("sparse");
  inFd = open(sparse.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(inFd, 0);
  // Extending the file by ftruncate gives it its size without writing 2 GiB; this is one byte more
  // than a header may record.
  ASSERT_EQ(ftruncate(inFd, 2147483648LL), 0);
  EXPECT_FALSE(run(cipher::DIRECTION_ENCRYPT));
  EXPECT_EQ(printed, "** ERROR, file 'in-name' is too large **\n");
  EXPECT_EQ(io.written, "");

  // One byte less is the largest size a header holds: it is taken (the read is
  // made to fail at once rather than encipher 2 GiB).
  ASSERT_EQ(ftruncate(inFd, 2147483647LL), 0);
  io.readFailsAt = 0;
  EXPECT_FALSE(run(cipher::DIRECTION_ENCRYPT));
  EXPECT_EQ(printed, "** ERROR reading input\n");
  // The header is there although the first read failed, which shows that it is written before any
  // input is read.
  ASSERT_EQ(io.written.size(), 16u);
  EXPECT_EQ(ref.decipherBlock(io.written).substr(0, 11), "2147483647 ");
}

TEST_F(Runs, DecipheringNeedsAWholeHeader) {
  // Deciphering reports a missing input as a read error, where enciphering says that the file was
  // not found.
  EXPECT_FALSE(run(cipher::DIRECTION_DECRYPT));  // no input
  EXPECT_EQ(printed, "** ERROR reading input\n");
  // One byte short of a header; no part of it may be taken for a size.
  input(ref.header("5 1 2 3").substr(0, 15));
  EXPECT_FALSE(run(cipher::DIRECTION_DECRYPT));
  EXPECT_EQ(printed, "** ERROR reading input\n");
  EXPECT_EQ(io.written, "");
}

TEST_F(Runs, KeySetUpFailureIsReportedWithItsCode) {
  input("abc");
  // The right length, but the last character is not a hexadecimal digit. The key is set up before
  // the header is written, so the output stays empty.
  const char bad[] = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEG";
  EXPECT_FALSE(run(cipher::DIRECTION_ENCRYPT, bad));
  EXPECT_EQ(printed, "** ERROR on makeKey: -2\n");
  EXPECT_EQ(io.written, "");
}

}  // namespace
