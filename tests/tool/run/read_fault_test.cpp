// SPDX-License-Identifier: MIT
// Read errors part-way through the input, made by the fake file system, over
// the whole entry routine: the run must say so, fail, and commit nothing,
// wherever in the input the read fails (the header, a chunk boundary, the
// middle of a chunk, the last byte).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tool/command_line.h"
#include "tool/run/runs.h"

namespace {

using testsupport::FakeFs;
using testsupport::randomString;
using Names = std::vector<std::string>;

constexpr long long C = static_cast<long long>(kaltor::kChunkBytes);
const char kOld[] = "old content, which must survive\n";

// The entry routine over `args`, with what it printed.
int runTool(std::vector<std::string> args, std::string* printed) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  const int status =
      kaltor::runCommandLine(static_cast<int>(args.size()), argv.data(), FakeFs::ops());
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

class ReadFaultTest : public ::testing::TestWithParam<ReadFault> {};

// Plaintext of two chunks and a bit; deciphering reads a header and then whole
// chunks, so its chunk boundaries sit 16 bytes further on.
const std::size_t kPlainSize = static_cast<std::size_t>(2 * C + 40);

TEST_P(ReadFaultTest, ReportedAndNothingCommitted) {
  const ReadFault& c = GetParam();
  FakeFs fs;
  fs.writeFile("/in", randomString(kPlainSize, 2024));
  if (std::string(c.option) == "-d") {
    std::string printed;
    ASSERT_EQ(runTool({"kaltor", "-e", "pass", "/in", "/enc"}, &printed), 0);
    fs.writeFile("/in", fs.readFile("/enc"));
    fs.remove("/enc");
  }
  if (c.outputExists) fs.writeFile("/out", kOld, 0640);

  fs.readFailsAfter = c.failAfter;
  fs.bytesRead = 0;
  std::string printed;
  EXPECT_EQ(runTool({"kaltor", c.option, "pass", "/in", "/out"}, &printed), 1);
  EXPECT_EQ(printed, "** ERROR reading input\n");
  EXPECT_EQ(fs.bytesRead, c.failAfter) << "the read did not reach the fault";
  if (c.outputExists) {
    EXPECT_EQ(fs.readFile("/out"), kOld);
    EXPECT_EQ(fs.node("/out")->mode & 07777, 0640U);
    EXPECT_EQ(fs.names("/"), (Names{"in", "out"}));
  } else {
    EXPECT_EQ(fs.names("/"), (Names{"in"}));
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
