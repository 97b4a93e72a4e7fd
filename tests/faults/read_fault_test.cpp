// Read errors part-way through the input, made through the FileOps seam, over the
// whole entry routine with real files: the run must say so, fail, and commit
// nothing, wherever in the input the read fails (the header, a chunk boundary,
// the middle of a chunk, the last byte).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/scratch_dir.h"
#include "tool/command_line.h"
#include "tool/file_ops.h"
#include "tool/runs.h"

namespace {

using testsupport::entries;
using testsupport::exists;
using testsupport::permissionBits;
using testsupport::randomString;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;
using Names = std::vector<std::string>;

constexpr long long C = static_cast<long long>(kaltor::kChunkBytes);
const char kOld[] = "old content, which must survive\n";

// Reads as read(2) does until `failAfter` bytes have been delivered, then fails
// with EIO; a read that would cross that byte returns only the bytes before it.
long long failAfter = -1;
long long delivered = 0;

ssize_t readThatFails(int fd, void* buf, std::size_t count) {
  if (delivered >= failAfter) {
    errno = EIO;
    return -1;
  }
  const auto left = static_cast<std::size_t>(failAfter - delivered);
  const ssize_t n = ::read(fd, buf, count < left ? count : left);
  if (n > 0) delivered += n;
  return n;
}

kaltor::FileOps failingOps() {
  kaltor::FileOps ops = kaltor::posixFileOps;
  ops.read = readThatFails;
  return ops;
}

// The entry routine over `args`, with what it printed.
int runTool(std::vector<std::string> args, const kaltor::FileOps& ops, std::string* printed) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  const int status = kaltor::runCommandLine(static_cast<int>(args.size()), argv.data(), ops);
  *printed = testing::internal::GetCapturedStdout();
  return status;
}

struct ReadFault {
  const char* name;
  const char* option;
  long long failAfter;  // bytes of the input read before the read fails
  bool outputExists;
};
void PrintTo(const ReadFault& c, std::ostream* os) { *os << c.name; }

class ReadFaultTest : public ::testing::TestWithParam<ReadFault> {
 protected:
  ScratchDir dir;
};

// Plaintext of two chunks and a bit; deciphering reads a header and then whole
// chunks, so its chunk boundaries sit 16 bytes further on.
const std::size_t kPlainSize = static_cast<std::size_t>(2 * C + 40);

TEST_P(ReadFaultTest, ReportedAndNothingCommitted) {
  const ReadFault& c = GetParam();
  const std::string in = dir.at("in");
  const std::string out = dir.at("out");
  writeFile(in, randomString(kPlainSize, 2024));
  if (std::string(c.option) == "-d") {
    std::string printed;
    ASSERT_EQ(runTool({"kaltor", "-e", "pass", in, dir.at("enc")}, kaltor::posixFileOps, &printed),
              0);
    ASSERT_EQ(std::rename(dir.at("enc").c_str(), in.c_str()), 0);
  }
  if (c.outputExists) writeFile(out, kOld, 0640);

  failAfter = c.failAfter;
  delivered = 0;
  std::string printed;
  EXPECT_EQ(runTool({"kaltor", c.option, "pass", in, out}, failingOps(), &printed), 1);
  EXPECT_EQ(printed, "** ERROR reading input\n");
  EXPECT_EQ(delivered, c.failAfter) << "the read did not reach the fault";
  if (c.outputExists) {
    EXPECT_EQ(readFile(out), kOld);
    EXPECT_EQ(permissionBits(out), 0640U);
    EXPECT_EQ(entries(dir.path), (Names{"in", "out"}));
  } else {
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(entries(dir.path), (Names{"in"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, ReadFaultTest,
    ::testing::Values(ReadFault{"encipherAtStart", "-e", 0, true},
                      ReadFault{"encipherInFirstBlock", "-e", 7, false},
                      ReadFault{"encipherAtChunkBoundary", "-e", C, true},
                      ReadFault{"encipherMidChunk", "-e", C + 1000, false},
                      ReadFault{"encipherBeforeLastByte", "-e", 2 * C + 39, true},
                      ReadFault{"decipherInHeader", "-d", 8, true},
                      ReadFault{"decipherAfterHeader", "-d", 16, false},
                      ReadFault{"decipherMidFirstBlock", "-d", 16 + 5, true},
                      ReadFault{"decipherAtChunkBoundary", "-d", 16 + C, false},
                      ReadFault{"decipherAtSecondChunkBoundary", "-d", 16 + 2 * C, true},
                      ReadFault{"decipherMidChunk", "-d", 16 + C + 4099, true},
                      ReadFault{"decipherInLastBlock", "-d", 16 + 2 * C + 47, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
