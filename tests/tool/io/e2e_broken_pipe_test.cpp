// SPDX-License-Identifier: MIT
// A reader that goes away from the long forms' output, end to end: the call
// cleans up and ends by SIGPIPE, saying nothing, as the shell then shows
// (128 + 13); started with SIGPIPE ignored, it says the write error with
// status 1. The legacy forms keep their status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"

namespace {

using testsupport::entries;
using testsupport::readFile;
using testsupport::writeFile;
using Names = std::vector<std::string>;

class BrokenPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.at("pw"), "pw\n");
    writeFile(dir.at("big"), testsupport::randomString(6 << 20, 4));
    ASSERT_EQ(mkdir(dir.at("tmp").c_str(), 0700), 0);
    ASSERT_EQ(
        testsupport::runShell("k --encipher --passphrase-file pw big big.kal", dir.path).exitStatus,
        0);
  }

  // Runs `command` with its standard output into `reader`, SIGPIPE ignored
  // first where `ignored`; its status and standard error are left in st and
  // err.
  void run(const std::string& command, const std::string& reader, bool ignored) {
    const std::string script = std::string(ignored ? "trap '' PIPE; " : "") +
                               "export TMPDIR=\"$PWD/tmp\"; { " + command +
                               " 2>err; echo $? >st; } | " + reader + " >/dev/null";
    const testsupport::ProcessResult r = testsupport::runShell(script, dir.path);
    ASSERT_EQ(r.stdErr, "");
  }

  testsupport::ScratchDir dir;
};

TEST_F(BrokenPipe, ALongFormEndsBySigpipeSilentlyOrSaysItWhereSigpipeWasIgnored) {
  struct Case {
    const char* command;
    const char* shown;  // the output as the write error names it
  };
  const std::vector<Case> cases = {
      {"k --decipher --passphrase-file pw big.kal", "standard output"},
      {"k --encipher --passphrase-file pw big", "standard output"},
      {"k --decipher --passphrase-file pw big.kal /dev/stdout", "/dev/stdout"},
      {"k --decipher --passphrase-file pw - <big.kal", "standard output"},
      // Streams: read to the end, the enciphered one through its spool.
      {"cat big 2>/dev/null | k --encipher --passphrase-file pw", "standard output"},
      {"cat big.kal 2>/dev/null | k --decrypt --passphrase-file pw", "standard output"},
  };
  const Names before = entries(dir.path);
  for (const Case& c : cases) {
    for (const char* reader : {"head -c 10", "true"}) {
      SCOPED_TRACE(std::string(c.command) + " | " + reader);
      run(c.command, reader, false);
      EXPECT_EQ(readFile(dir.at("st")), std::to_string(128 + SIGPIPE) + "\n");
      EXPECT_EQ(readFile(dir.at("err")), "");
      EXPECT_EQ(entries(dir.at("tmp")), Names{});
      run(c.command, reader, true);
      EXPECT_EQ(readFile(dir.at("st")), "1\n");
      EXPECT_EQ(readFile(dir.at("err")),
                "kaltor: " + std::string(c.shown) + ": cannot write: Broken pipe\n");
      EXPECT_EQ(entries(dir.at("tmp")), Names{});
    }
  }
  Names after = before;
  after.insert(after.end(), {"err", "st"});
  std::sort(after.begin(), after.end());
  EXPECT_EQ(entries(dir.path), after);
}

TEST_F(BrokenPipe, TheLegacyFormsKeepStatusOne) {
  for (const char* command : {"k -d pw big.kal", "k -e pw big"}) {
    SCOPED_TRACE(command);
    run(command, "head -c 10", false);
    EXPECT_EQ(readFile(dir.at("st")), "1\n");
    EXPECT_EQ(readFile(dir.at("err")), "");
  }
}

TEST_F(BrokenPipe, AnotherWriteFailureIsSaidAsBefore) {
  struct stat full;
  if (stat("/dev/full", &full) != 0) KALTOR_SKIP(testsupport::Lack::kDevice) << "no /dev/full";
  const testsupport::ProcessResult r =
      testsupport::runShell("k --decipher --passphrase-file pw big.kal >/dev/full", dir.path);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdErr, "kaltor: standard output: cannot write: No space left on device\n");
}

}  // namespace
