// SPDX-License-Identifier: MIT
// The messages a newcomer from gzip or zstd meets first, end to end: each
// says what to type instead, and a file too large for the format is refused
// before a passphrase is read for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"

namespace {

using testsupport::entries;
using testsupport::ProcessResult;
using testsupport::writeFile;

// Runs shell scripts in a scratch folder and compares the exit status and standard error with the
// exact text expected. The tests walk tables of command lines. A mistake in the options must give
// status 2 and the pointer to --help under the message, while a file that cannot be used must give
// status 1 and its message alone.
const char kTryHelp[] = "Try 'kaltor --help' for more information.\n";

class Newcomer : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.at("plain"), "plain");
    writeFile(dir.at("pw"), "pw\n");
  }

  // The script runs in the scratch folder, so it can use bare names, and the expected messages
  // name files just as typed, such as nofile.
  ProcessResult sh(const std::string& script) { return testsupport::runShell(script, dir.path); }

  testsupport::ScratchDir dir;
};

TEST_F(Newcomer, AShortOptionNamesTheLongOneToGive) {
  struct Case {
    const char* option;
    const char* hint;  // null: none
  };
  // Case matters: -r has a hint and -R has none. In -rf only the first letter is reported, so its
  // row expects the same message as -r.
  const std::vector<Case> cases = {
      {"-r", "the long option is --recursive"},
      {"-S", "the long option is --suffix=SUF"},
      {"-t", "the long option is --test"},
      {"-f", "the long option is --force"},
      {"-q", "the long option is --quiet"},
      {"-v", "the long option is --verbose"},
      {"-h", "the long option is --help"},
      {"-V", "the long option is --version"},
      {"-k", "inputs are kept unless --rm is given"},
      {"-c", "standard output is OUTFILE '-', or no OUTFILE"},
      {"-rf", "the long option is --recursive"},
      {"-x", nullptr},
      {"-R", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const ProcessResult r = sh(std::string("k --encipher ") + c.option + " plain");
    EXPECT_EQ(r.exitStatus, 2);
    // option[1] is the letter after the dash: "-rf" gives 'r', and the f goes unmentioned.
    std::string said = std::string("kaltor: invalid option -- '") + c.option[1] + "'";
    // Without a hint the parentheses go too, so -x ends right after the quoted letter.
    if (c.hint != nullptr) said += std::string(" (") + c.hint + ")";
    EXPECT_EQ(r.stdErr, said + "\n" + kTryHelp);
    EXPECT_EQ(r.stdOut, "");
  }
}

TEST_F(Newcomer, TheSuffixMistakesShowTheFormToType) {
  for (const char* option : {"recursive", "rm"}) {
    SCOPED_TRACE(option);
    const ProcessResult r = sh(std::string("k --encipher --") + option + " plain");
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.stdErr, std::string("kaltor: option '--") + option +
                            "' needs --suffix=SUF, such as --suffix=.kal\n" + kTryHelp);
  }
}

TEST_F(Newcomer, ThePassphraseFileIsNamedAsSuch) {
  struct Case {
    const char* line;
    const char* said;
  };
  // The folder row expects "cannot read", not "cannot open": a directory can be opened for
  // reading, and it is the read that fails.
  const std::vector<Case> cases = {
      {"k --encipher --passphrase-file nofile plain out",
       "kaltor: nofile: cannot open the passphrase file: No such file or directory\n"},
      {"k --encipher --suffix .kal --passphrase-file nofile plain",
       "kaltor: nofile: cannot open the passphrase file: No such file or directory\n"},
      {"mkdir -p folder; k --decipher --passphrase-file folder plain",
       "kaltor: folder: cannot read the passphrase file: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ProcessResult r = sh(c.line);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.stdErr, c.said);
  }
}

TEST_F(Newcomer, AFileTooLargeForTheFormatIsRefusedBeforeThePassphrase) {
  // Sparse: nothing of them is ever read.
  writeFile(dir.at("huge"), "");
  writeFile(dir.at("max"), "");
  // truncate needs files that exist, hence the empty writes before it. The sizes are one byte past
  // the limit and exactly at it.
  if (truncate(dir.at("huge").c_str(), 2147483648LL) != 0 ||
      truncate(dir.at("max").c_str(), 2147483647LL) != 0) {
    KALTOR_SKIP(testsupport::Lack::kFileSystem) << "no sparse files of 2 GiB here";
  }
  const std::string tooLarge =
      "kaltor: huge: too large to encipher (the header records at most 2147483647 bytes)\n";
  struct Case {
    const char* line;
    std::string said;
  };
  // The passphrase file does not exist: its message shows where it was read.
  const std::vector<Case> cases = {
      {"k --encipher --passphrase-file nofile huge out", tooLarge},
      {"k --encipher --passphrase-file nofile huge", tooLarge},
      {"k --encipher --passphrase-file nofile - out <huge",
       "kaltor: standard input: too large to encipher (the header records at most 2147483647 "
       "bytes)\n"},
      {"k --encipher --suffix .kal --passphrase-file nofile huge", tooLarge},
      {"k --encipher --passphrase-file nofile max out",
       "kaltor: nofile: cannot open the passphrase file: No such file or directory\n"},
  };
  // Listed after huge and max are made, so that any name a refused run adds, out or a temporary
  // file, shows up as a difference.
  const std::vector<std::string> before = entries(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ProcessResult r = sh(c.line);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.stdErr, c.said);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(entries(dir.path), before);
  }
}

}  // namespace
