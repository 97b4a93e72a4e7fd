// SPDX-License-Identifier: MIT
// The output file through the kaltor binary: the same file as input and output,
// modes, devices, writes the kernel refuses, and what each leaves on disk. (Runs
// killed or signalled mid-file are the killed-run table of the fault tests.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"

namespace {

using testsupport::entries;
using testsupport::exists;
using testsupport::permissionBits;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::randomString;
using testsupport::readFile;
using testsupport::runKaltor;
using testsupport::ScratchDir;
using testsupport::writeFile;
using Names = std::vector<std::string>;

const char kOld[] = "old content, which must survive\n";

std::size_t encipheredLength(std::size_t n) { return 16 + 16 * ((n + 15) / 16); }

class OutputE2eTest : public ::testing::Test {
 protected:
  ScratchDir dir;

  ProcessOptions inScratch() const {
    ProcessOptions options;
    options.cwd = dir.path;
    return options;
  }

  // Runs kaltor with `args` in the scratch directory.
  ProcessResult kaltor(const std::vector<std::string>& args, bool asNobody = false,
                       int umask = -1) {
    ProcessOptions options;
    options.cwd = dir.path;
    options.asNobody = asNobody;
    options.umask = umask;
    return runKaltor(args, options);
  }
};

// --- the same file as input and output ----------------------------------------------

struct SameFileCase {
  const char* name;
  const char* outArg;    // the output as named on the command line; "f" is the input
  const char* linkKind;  // "" | "symlink" | "hardlink": how outArg was made from f
  const char* replaced;  // the file that must hold the result
};
void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class SameFileTest : public OutputE2eTest, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFileTest, ReplacedByItsEnciphermentAndBack) {
  const SameFileCase& c = GetParam();
  const std::string plain = randomString(1000, 12345);
  writeFile(dir.at("f"), plain, 0640);
  std::string kind = c.linkKind;
  if (kind == "symlink") {
    ASSERT_EQ(symlink("f", dir.at(c.outArg).c_str()), 0);
  }
  if (kind == "hardlink") {
    ASSERT_EQ(link(dir.at("f").c_str(), dir.at(c.outArg).c_str()), 0);
  }
  ASSERT_EQ(kaltor({"-e", "pass", "f", "ref"}).exitStatus, 0);
  const std::string reference = readFile(dir.at("ref"));
  const Names before = entries(dir.path);
  std::string outArg = std::string(c.outArg) == "<absolute>" ? dir.at("f") : c.outArg;

  ProcessResult r = kaltor({"-e", "pass", "f", outArg});
  ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(r.stdOut, "");
  const std::string enciphered = readFile(dir.at(c.replaced));
  ASSERT_EQ(enciphered.size(), encipheredLength(plain.size()));
  // Data blocks depend on the plaintext alone: equal to a run into another file.
  EXPECT_EQ(enciphered.substr(16), reference.substr(16));
  EXPECT_EQ(permissionBits(dir.at(c.replaced)), 0640u);
  if (kind == "hardlink") {
    EXPECT_TRUE(readFile(dir.at("f")) == enciphered) << "every name sees the new content";
  }
  if (kind == "symlink") {
    struct stat st;
    ASSERT_EQ(lstat(dir.at(c.outArg).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(entries(dir.path), before);

  // Deciphering in place, through the same name, brings the original back.
  r = kaltor({"-d", "pass", outArg, outArg});
  ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(r.stdOut, "");
  EXPECT_EQ(readFile(dir.at(c.replaced)), plain);
  EXPECT_EQ(entries(dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(Names, SameFileTest,
                         ::testing::Values(SameFileCase{"plain", "f", "", "f"},
                                           SameFileCase{"dotSlash", "./f", "", "f"},
                                           SameFileCase{"absolute", "<absolute>", "", "f"},
                                           SameFileCase{"symlink", "link", "symlink", "f"},
                                           SameFileCase{"hardLink", "hard", "hardlink", "hard"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Failed runs and refused names are cases of the table in output_cases_test.cpp.

struct ModeCase {
  const char* name;
  int existingMode;  // -1: a new name
  int umask;
  mode_t expected;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class OutputModeTest : public OutputE2eTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OutputModeTest, PermissionBitsAfterRun) {
  const ModeCase& c = GetParam();
  writeFile(dir.at("plain"), randomString(40, 12345));
  if (c.existingMode >= 0) writeFile(dir.at("out"), kOld, static_cast<mode_t>(c.existingMode));
  ProcessResult r = kaltor({"-e", "pass", "plain", "out"}, false, c.umask);
  ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(readFile(dir.at("out")).size(), encipheredLength(40));
  EXPECT_EQ(permissionBits(dir.at("out")), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, OutputModeTest,
                         ::testing::Values(ModeCase{"existing0640", 0640, 022, 0640},
                                           ModeCase{"existing0600", 0600, 022, 0600},
                                           ModeCase{"existing0666", 0666, 077, 0666},
                                           ModeCase{"newUmask022", -1, 022, 0644},
                                           ModeCase{"newUmask027", -1, 027, 0640}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(OutputE2eTest, DevFullReportsAndStaysADevice) {
  struct stat st;
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode))
    KALTOR_SKIP(testsupport::Lack::kDevice) << "no /dev/full";
  writeFile(dir.at("plain"), randomString(100, 12345));
  ASSERT_EQ(kaltor({"-e", "pass", "plain", "enc"}).exitStatus, 0);

  ProcessResult r = kaltor({"-e", "pass", "plain", "/dev/full"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, "** ERROR writing output header\n");
  r = kaltor({"-d", "pass", "enc", "/dev/full"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, "** ERROR writing data\n");
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(entries(dir.path), (Names{"enc", "plain"}));
}

TEST_F(OutputE2eTest, DevNullOutputSucceeds) {
  writeFile(dir.at("plain"), randomString(100, 12345));
  ProcessResult r = kaltor({"-e", "pass", "plain", "/dev/null"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.stdOut, "");
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// --- writes the kernel refuses: a file-size limit, a closed pipe -----------------------

TEST_F(OutputE2eTest, FileSizeLimitIsAWriteErrorAndLeavesNothing) {
  writeFile(dir.at("plain"), randomString(200 * 1024, 5));
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an old output" : "to a new name");
    if (existing) writeFile(dir.at("out"), kOld);
    ProcessOptions options;
    options.cwd = dir.path;
    options.fileSizeLimit = 64 * 1024;
    const ProcessResult r = runKaltor({"-e", "pass", "plain", "out"}, options);
    EXPECT_EQ(r.exitStatus, 1) << "SIGXFSZ must not end the run";
    EXPECT_EQ(r.stdOut, "** ERROR writing data\n");
    if (existing) {
      EXPECT_EQ(readFile(dir.at("out")), kOld);
      EXPECT_EQ(entries(dir.path), (Names{"out", "plain"}));
    } else {
      EXPECT_EQ(entries(dir.path), (Names{"plain"}));
    }
  }
}

// bash running `script`, in which "$@" is the command that runs kaltor.
std::vector<std::string> inBash(const std::string& script) {
  std::vector<std::string> argv = {"/bin/bash", "-c", script, "bash"};
  for (std::string& word : testsupport::programArgv(testsupport::kaltorBinary()))
    argv.push_back(word);
  return argv;
}

TEST_F(OutputE2eTest, ClosedPipeIsAWriteError) {
  writeFile(dir.at("plain"), randomString(2 * 1024 * 1024, 6));
  // The reader leaves at once; kaltor's status is the pipeline's first.
  const ProcessResult r = testsupport::runProcess(
      inBash("\"$@\" -e pass plain | true; echo ${PIPESTATUS[0]}"), inScratch());
  EXPECT_EQ(r.stdOut, "1\n") << "SIGPIPE must not end the run";
}

TEST_F(OutputE2eTest, SmallStackLimitIsEnough) {
  writeFile(dir.at("plain"), randomString(100 * 1024, 7));
  // The run's storage is not on the stack: 128 KiB of stack do.
  const ProcessResult r = testsupport::runProcess(
      inBash("ulimit -s 128 && exec \"$@\" -e pass plain out"), inScratch());
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut << r.stdErr;
  EXPECT_EQ(readFile(dir.at("out")).size(), encipheredLength(100 * 1024));
  EXPECT_EQ(entries(dir.path), (Names{"out", "plain"}));
}

}  // namespace
