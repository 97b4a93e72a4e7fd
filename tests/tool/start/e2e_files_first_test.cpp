// SPDX-License-Identifier: MIT
// Nothing is asked before the files are known: in the long forms a missing
// input, an output that cannot be written and a spool that cannot be made are
// reported at once, with no prompt on the terminal and no passphrase read.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/expand.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/support/terminal_child.h"

namespace {

using testsupport::exists;
using testsupport::readFile;
using testsupport::startKaltor;
using testsupport::TerminalChild;
using testsupport::TerminalOptions;
using testsupport::writeFile;

using testsupport::expand;

class FilesFirst : public ::testing::Test {
 protected:
  void SetUp() override {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      KALTOR_SKIP(testsupport::Lack::kDevice) << "no pseudo-terminals here (openpty failed)";
    }
    close(master);
    close(slave);
    writeFile(dir.at("plain"), "some text");
    const auto r = testsupport::runKaltor({"-e", "pw", dir.at("plain"), dir.at("enc")});
    ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
    ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0700), 0);
  }

  testsupport::ScratchDir dir;
};

// At a terminal, each would once have asked for the passphrase (twice when
// enciphering) and only then told what was wrong.
TEST_F(FilesFirst, AtATerminalAFailureIsToldWithoutAPrompt) {
  const struct {
    std::vector<std::string> args;
    const char* screen;  // the terminal ends lines with "\r\n"
  } cases[] = {
      {{"--encipher", "DIR/nofile.txt", "DIR/out.kal"},
       "kaltor: DIR/nofile.txt: cannot open: No such file or directory\r\n"},
      {{"--decipher", "DIR/nofile.kal", "DIR/out"},
       "kaltor: DIR/nofile.kal: cannot open: No such file or directory\r\n"},
      {{"--encipher", "DIR/plain", "DIR/nowhere/out.kal"},
       "kaltor: DIR/nowhere/out.kal: cannot open: No such file or directory\r\n"},
      {{"--decipher", "DIR/enc", "DIR/sub"}, "kaltor: DIR/sub: cannot open: Is a directory\r\n"},
      {{"--decipher", "DIR/enc", "DIR/plain/x"},
       "kaltor: DIR/plain/x: cannot open: Not a directory\r\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a, dir.path));
    SCOPED_TRACE(args[1]);
    TerminalChild child = startKaltor(args, {});
    std::string out;
    EXPECT_EQ(testsupport::finish(&child, &out), 1);
    EXPECT_EQ(child.screen, expand(c.screen, dir.path));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(child.echoAtEnd);
    EXPECT_FALSE(exists(dir.at("out")));
    EXPECT_FALSE(exists(dir.at("out.kal")));
  }
}

// In a script with nothing on standard input, the missing file is named, not
// the missing passphrase.
TEST_F(FilesFirst, WithNoPassphraseToReadTheMissingFileIsNamed) {
  testsupport::ProcessOptions options;
  options.cwd = dir.path;  // standard input /dev/null
  const auto r = testsupport::runKaltor({"--decipher", "nofile.kal"}, options);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdErr, "kaltor: nofile.kal: cannot open: No such file or directory\n");
  EXPECT_EQ(r.stdOut, "");
}

TEST_F(FilesFirst, AFolderThatMayNotBeWrittenIsToldWithoutAPrompt) {
  if (geteuid() == 0) KALTOR_SKIP(testsupport::Lack::kPlainUser) << "root may write everywhere";
  ASSERT_EQ(chmod(dir.at("sub").c_str(), 0500), 0);
  TerminalChild child = startKaltor({"--encipher", dir.at("plain"), dir.at("sub/out")}, {});
  std::string out;
  EXPECT_EQ(testsupport::finish(&child, &out), 1);
  EXPECT_EQ(child.screen, "kaltor: " + dir.at("sub/out") + ": cannot open: Permission denied\r\n");
  chmod(dir.at("sub").c_str(), 0700);
}

// A stream into a pipe or a FIFO needs a spool: where none can be made, that
// is told before the prompt, and a FIFO is not opened (no reader waited for).
TEST_F(FilesFirst, NoSpoolIsToldWithoutAPromptAndWithoutOpeningAFifo) {
  ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--encipher", "-"},
        std::vector<std::string>{"--encipher", "-", dir.at("fifo")}}) {
    SCOPED_TRACE(args.size());
    TerminalOptions o;
    o.stdinPipe = true;
    o.stdinText = "data from a pipe";
    o.env = {"TMPDIR=" + dir.at("no-such-folder")};
    TerminalChild child = startKaltor(args, o);
    std::string out;
    EXPECT_EQ(testsupport::finish(&child, &out), 1);
    EXPECT_EQ(child.screen.find("Passphrase"), std::string::npos) << child.screen;
    EXPECT_EQ(child.screen.rfind("kaltor: " + dir.at("no-such-folder"), 0), 0u) << child.screen;
    EXPECT_NE(child.screen.find("No such file or directory\r\n"), std::string::npos)
        << child.screen;
    EXPECT_EQ(out, "");
  }
}

// Once the files are known, the prompt comes, and the output is made only
// after it.
TEST_F(FilesFirst, TheOutputIsMadeAfterThePrompt) {
  TerminalChild child = startKaltor({"--decipher", dir.at("enc"), dir.at("out")}, {});
  ASSERT_TRUE(testsupport::waitForScreen(&child, "Passphrase: ")) << child.screen;
  EXPECT_FALSE(exists(dir.at("out")));
  EXPECT_EQ(testsupport::entries(dir.path).size(), 3u);  // plain, enc, sub: no temporary file
  testsupport::type(child, "pw\n");
  std::string out;
  EXPECT_EQ(testsupport::finish(&child, &out), 0) << child.screen;
  EXPECT_EQ(readFile(dir.at("out")), "some text");
}

}  // namespace
