// SPDX-License-Identifier: MIT
// Enciphered bytes are not written to a terminal unless --force says so;
// deciphered ones are, and the legacy forms write wherever they are told.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/support/terminal_child.h"

namespace {

using testsupport::exists;
using testsupport::TerminalChild;
using testsupport::TerminalOptions;
using testsupport::writeFile;

class TerminalOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      KALTOR_SKIP(testsupport::Lack::kDevice) << "no pseudo-terminals here (openpty failed)";
    }
    close(master);
    close(slave);
    writeFile(dir.at("plain"), "a few words to encipher");
    writeFile(dir.at("pw"), "pw\n");
    const auto r = testsupport::runKaltor({"-e", "pw", dir.at("plain"), dir.at("enc")});
    ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  }

  // Runs kaltor with standard output and standard error the terminal, in the
  // folder; descriptor 3 the passphrase file when `fd3` is set. Returns the status.
  int run(const std::vector<std::string>& args, bool fd3, std::string* screen) {
    TerminalOptions options;
    options.stdoutTerminal = true;
    options.cwd = dir.path;
    if (fd3) options.fd3Path = dir.at("pw");
    TerminalChild child = testsupport::startKaltor(args, options);
    std::string none;
    const int status = testsupport::finish(&child, &none);
    *screen = child.screen;
    return status;
  }

  testsupport::ScratchDir dir;
};

TEST_F(TerminalOutput, EncipheringToATerminalIsRefusedBeforeThePassphraseIsAsked) {
  const struct {
    std::vector<std::string> args;
    const char* shown;  // the output as the message names it
  } cases[] = {
      {{"--encipher", "plain"}, "standard output"},
      {{"--encrypt", "plain", "-"}, "standard output"},
      {{"--encipher", "plain", "/dev/stdout"}, "/dev/stdout"},
      {{"--encipher", "plain", "/dev/tty"}, "/dev/tty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    std::string screen;
    EXPECT_EQ(run(c.args, false, &screen), 1);
    // The terminal turns each "\n" into "\r\n".
    EXPECT_EQ(screen, std::string("kaltor: ") + c.shown +
                          ": will not write enciphered data to a terminal (name an output "
                          "file, or give --force)\r\n");
  }
}

TEST_F(TerminalOutput, ForceWritesTheEncipheredBytesToTheTerminal) {
  std::string screen;
  EXPECT_EQ(run({"--encipher", "--force", "--passphrase-fd", "3", "plain"}, true, &screen), 0);
  EXPECT_EQ(screen.find("kaltor:"), std::string::npos);
  // 48 bytes of cipher text, a few of them widened by the terminal.
  EXPECT_GE(screen.size(), 48u);
}

TEST_F(TerminalOutput, DecipheringAndTheLegacyFormsWriteToTheTerminal) {
  std::string screen;
  EXPECT_EQ(run({"--decipher", "--passphrase-fd", "3", "enc"}, true, &screen), 0);
  EXPECT_EQ(screen, "a few words to encipher");
  EXPECT_EQ(run({"-e", "pw", "plain"}, false, &screen), 0);
  EXPECT_GE(screen.size(), 48u);
  EXPECT_EQ(run({"-d", "pw", "enc"}, false, &screen), 0);
  EXPECT_EQ(screen, "a few words to encipher");
  EXPECT_FALSE(exists(dir.at("-")));
}

}  // namespace
