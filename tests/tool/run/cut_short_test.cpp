// SPDX-License-Identifier: MIT
// Deciphering a file cut short: it ends before the blocks its header's size
// needs. The run fails with its own message; a named output keeps its old
// content or no new name is made, and standard output keeps the whole blocks
// before the cut (cut to the size), never a block of garbage made of a cut one.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::entries;
using testsupport::readFile;
using testsupport::writeFile;
using Names = std::vector<std::string>;

// Past 4 MiB, so that two workers go through the pipeline; whole blocks.
constexpr std::size_t kPlain = 5000000;
const char kOld[] = "old content, which must survive\n";
const char kCutShort[] = "** ERROR, file 'cut.kal' is cut short **\n";

enum class Output { kNewName, kExistingFile, kStandardOutput };

struct CutCase {
  const char* name;
  std::size_t keep;  // bytes of the enciphered file left
  Output output;
  int threads;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kAtBoundary = 16 + kPlain / 2;
constexpr std::size_t kInsideABlock = 16 + kPlain / 2 + 7;
constexpr std::size_t kInsideTheLastBlock = 16 + kPlain - 9;

class CutShort : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutShort, FailsAndKeepsOnlyWholeBlocks) {
  const CutCase& c = GetParam();
  testsupport::ScratchDir dir;
  const std::string plain = testsupport::randomString(kPlain, 5005);
  writeFile(dir.at("plain"), plain);
  ASSERT_EQ(testsupport::runKaltor({"-e", "pw", dir.at("plain"), dir.at("enc")}).exitStatus, 0);
  writeFile(dir.at("cut.kal"), readFile(dir.at("enc")).substr(0, c.keep));
  if (c.output == Output::kExistingFile) writeFile(dir.at("out"), kOld);

  std::vector<std::string> args = {"-d", "pw", "cut.kal"};
  if (c.output != Output::kStandardOutput) args.push_back("out");
  testsupport::ProcessOptions options;
  options.seconds = 20;  // a run that would hang is killed and reported
  options.cwd = dir.path;
  options.env = {"KALTOR_THREADS=" + std::to_string(c.threads)};
  const testsupport::ProcessResult r = testsupport::runKaltor(args, options);

  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 1);
  Names left = {"cut.kal", "enc", "plain"};
  if (c.output == Output::kStandardOutput) {
    const std::size_t whole = (c.keep - 16) / 16 * 16;
    EXPECT_TRUE(r.stdOut == plain.substr(0, whole) + kCutShort)
        << r.stdOut.size() << " bytes printed, expected the " << whole
        << " of the whole blocks and the message";
  } else {
    EXPECT_EQ(r.stdOut, kCutShort);
    if (c.output == Output::kExistingFile) {
      EXPECT_EQ(readFile(dir.at("out")), kOld);
      left.push_back("out");
    }
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(entries(dir.path), left);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutShort,
    ::testing::Values(
        CutCase{"boundaryToNewName", kAtBoundary, Output::kNewName, 1},
        CutCase{"boundaryOverExistingFile", kAtBoundary, Output::kExistingFile, 2},
        CutCase{"boundaryToStandardOutput", kAtBoundary, Output::kStandardOutput, 1},
        CutCase{"boundaryToStandardOutputThreads2", kAtBoundary, Output::kStandardOutput, 2},
        CutCase{"insideABlockToNewName", kInsideABlock, Output::kNewName, 2},
        CutCase{"insideABlockToStandardOutput", kInsideABlock, Output::kStandardOutput, 1},
        CutCase{"insideABlockToStandardOutputThreads2", kInsideABlock, Output::kStandardOutput, 2},
        CutCase{"insideTheLastBlockOverExistingFile", kInsideTheLastBlock, Output::kExistingFile,
                1},
        CutCase{"insideTheLastBlockToStandardOutput", kInsideTheLastBlock, Output::kStandardOutput,
                2},
        CutCase{"headerOnlyToNewName", 16, Output::kNewName, 1}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
