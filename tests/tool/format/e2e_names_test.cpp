// SPDX-License-Identifier: MIT
// How the long forms' messages name the files: `-` as standard input or
// standard output, and a name that would break the line quoted, so that each
// message stays one line a script can read.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.at("pw"), "pw\n");
    writeFile(dir.at("short"), "fifteen bytes!!");
  }
  testsupport::ScratchDir dir;
};

TEST_F(Names, DashIsStandardInputInTheMessages) {
  const auto r = testsupport::runShell("k --decipher --passphrase-fd 3 - < short 3< pw", dir.path);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdErr, "kaltor: standard input: too short to be an enciphered file\n");
  EXPECT_EQ(r.stdOut, "");
  const auto e = testsupport::runShell(
      "k --encipher --passphrase-fd 3 - out < short 3< pw; "
      "k --decipher --passphrase-fd 3 - < out 3< pw",
      dir.path);
  EXPECT_EQ(e.exitStatus, 0) << e.stdErr;
  EXPECT_EQ(e.stdOut, "fifteen bytes!!");
}

TEST_F(Names, ANameWithAControlByteIsQuotedOnOneLine) {
  testsupport::ProcessOptions options;
  options.stdinPath = dir.at("pw");
  options.cwd = dir.path;
  const struct {
    std::string name;
    const char* shown;
  } cases[] = {
      {"new\nline", "'new'$'\\n''line'"},
      {"bell\a", "'bell'$'\\007'"},
      {"tab\there", "'tab'$'\\t''here'"},
      {"with space", "with space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const auto r = testsupport::runKaltor({"--decipher", c.name}, options);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.stdErr,
              std::string("kaltor: ") + c.shown + ": cannot open: No such file or directory\n");
  }
  // An option's name too, within the quotes the message has.
  const auto o = testsupport::runKaltor({"--encipher", "--x\ny", "in"}, options);
  EXPECT_EQ(o.exitStatus, 2);
  EXPECT_EQ(o.stdErr,
            "kaltor: unrecognized option '--x'$'\\n''y'\n"
            "Try 'kaltor --help' for more information.\n");
}

// The file each suffix message skips stands alone and is quoted whole, the
// suffix between the message's own quotes.
TEST_F(Names, TheSuffixMessagesQuoteTheFileWhole) {
  writeFile(dir.at("a\nb.kal"), "x");
  writeFile(dir.at("c\nd"), "x");
  testsupport::ProcessOptions options;
  options.cwd = dir.path;
  const auto has = testsupport::runKaltor(
      {"--encipher", "--suffix=.kal", "--passphrase-file", "pw", "a\nb.kal"}, options);
  EXPECT_EQ(has.stdErr, R"(kaltor: 'a'$'\n''b.kal': already has the suffix '.kal'; skipped)"
                        "\n");
  const auto lacks = testsupport::runKaltor(
      {"--decipher", "--suffix=.kal", "--passphrase-file", "pw", "c\nd"}, options);
  EXPECT_EQ(lacks.stdErr, R"(kaltor: 'c'$'\n''d': does not end in '.kal'; skipped)"
                          "\n");
  EXPECT_EQ(has.stdOut + lacks.stdOut, "");
}

}  // namespace
