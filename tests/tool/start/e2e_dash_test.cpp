// SPDX-License-Identifier: MIT
// `-` in the long forms: standard input as the input, standard output as the
// output, and never a file of that name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/terminal_child.h"

namespace {

using testsupport::exists;
using testsupport::readFile;
using testsupport::TerminalOptions;
using testsupport::writeFile;

// Gives each test a scratch folder holding a plain text and a passphrase file. run() starts kaltor
// inside that folder, so a file wrongly created as `-` would turn up there and be seen.
class Dash : public ::testing::Test {
 protected:
  void SetUp() override {
    // 5000 is not a multiple of 16, so the length of the enciphered data shows the rounding up as
    // well.
    plain = testsupport::randomString(5000, 3);
    writeFile(dir.at("plain"), plain);
    writeFile(dir.at("pw"), "pw\n");
  }

  // Runs kaltor in the folder with no terminal, the passphrase on descriptor 3;
  // returns the status, standard output in `*stdOut`.
  int run(const std::vector<std::string>& args, TerminalOptions options, std::string* stdOut) {
    // The options are the caller's own copy, so these settings do not leak back. Standard input is
    // left as the caller chose it; the five fields set here override whatever was passed.
    options.withTerminal = false;
    options.fd3Path = dir.at("pw");
    options.cwd = dir.path;
    options.stderrPath = dir.at("stderr");
    testsupport::TerminalChild child = testsupport::startKaltor(args, options);
    return testsupport::finish(&child, stdOut);
  }

  // Sets only standard input; run() fills in the rest.
  TerminalOptions fromFile(const std::string& name) {
    TerminalOptions o;
    o.stdinPath = dir.at(name);
    return o;
  }

  testsupport::ScratchDir dir;
  std::string plain;
};

TEST_F(Dash, MinusBothWaysIsStandardInputAndStandardOutput) {
  std::string enciphered;
  ASSERT_EQ(run({"--encipher", "--passphrase-fd", "3", "-", "-"}, fromFile("plain"), &enciphered),
            0)
      << readFile(dir.at("stderr"));
  // 5000 bytes round up to 313 blocks of 16, which is 5008, and 16 more come on top: 5024 in all.
  EXPECT_EQ(enciphered.size(), 16 + 5008u);
  writeFile(dir.at("enc"), enciphered);
  std::string back;
  EXPECT_EQ(run({"--decipher", "--passphrase-fd", "3", "-", "-"}, fromFile("enc"), &back), 0);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(readFile(dir.at("stderr")), "");
  EXPECT_FALSE(exists(dir.at("-")));
}

TEST_F(Dash, MinusAsTheInputReadsAPipeAndMinusAsTheOutputTakesTheData) {
  TerminalOptions piped;
  piped.stdinPipe = true;
  piped.stdinText = "from a pipe";
  std::string none;
  ASSERT_EQ(run({"--encrypt", "--passphrase-fd=3", "-", "p.kal"}, piped, &none), 0)
      << readFile(dir.at("stderr"));
  // The data went to p.kal, so nothing may appear on standard output as well.
  EXPECT_EQ(none, "");
  std::string back;
  // Here the operands stand before the options, and `-` in second place is the output.
  EXPECT_EQ(run({"p.kal", "-", "--passphrase-fd", "3", "--decrypt"}, {}, &back), 0);
  EXPECT_EQ(back, "from a pipe");
  EXPECT_FALSE(exists(dir.at("-")));
}

TEST_F(Dash, AFileNamedMinusIsReachedByItsPath) {
  writeFile(dir.at("-"), "a file named minus");
  std::string none;
  // Only the bare word `-` is special. "./-" names the same file by a path and is opened from the
  // folder kaltor runs in.
  ASSERT_EQ(run({"--encipher", "--passphrase-fd", "3", "./-", "m.kal"}, {}, &none), 0);
  std::string back;
  EXPECT_EQ(run({"--decipher", "--passphrase-fd", "3", "m.kal"}, {}, &back), 0);
  EXPECT_EQ(back, "a file named minus");
}

}  // namespace
