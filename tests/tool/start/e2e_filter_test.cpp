// SPDX-License-Identifier: MIT
// A long form with no file named, end to end: a filter from standard input to
// standard output where standard input is no terminal, as gzip is, with the
// passphrase from its options or the terminal; at a terminal, the missing
// operand it was; --passphrase-fd 0 a mistake wherever standard input is data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/support/terminal_child.h"

namespace {

using testsupport::entries;
using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::startKaltor;
using testsupport::TerminalChild;
using testsupport::TerminalOptions;
using testsupport::writeFile;

// Second line of the message after a command line mistake, as written to a pipe or file. A
// terminal shows "\r\n" at the end instead, so the terminal test spells the line out itself.
const char kTryHelp[] = "Try 'kaltor --help' for more information.\n";

// Holds the input and the passphrase file that the shell lines refer to by bare name, which works
// because sh() runs them in the scratch folder. Tests compare what comes back with `plain`.
class Filter : public ::testing::Test {
 protected:
  void SetUp() override {
    // 70000 bytes are more than a Linux pipe holds by default (65536), so the data cannot sit in
    // the pipe whole and must be read while it is still being written.
    plain = testsupport::randomString(70000, 5);
    writeFile(dir.at("plain"), plain);
    writeFile(dir.at("pw"), "pw\n");
  }

  ProcessResult sh(const std::string& script) { return testsupport::runShell(script, dir.path); }

  std::string plain;
  testsupport::ScratchDir dir;
};

TEST_F(Filter, WithNoFileNamedAPipeIsReadAndStandardOutputWritten) {
  struct Case {
    const char* encipher;
    const char* decipher;
  };
  // The two lines of a case belong together: the first leaves its result in `enc`, the second
  // reads that and leaves `back`. They mix option spellings, option order, pipes and redirections.
  const std::vector<Case> cases = {
      {"cat plain | k --encipher --passphrase-file pw > enc",
       "k --decipher --passphrase-file pw < enc > back"},
      {"k --encrypt --passphrase-fd=3 3<pw < plain > enc",
       "cat enc | k --passphrase-fd 3 --decrypt 3<pw | cat > back"},
      // A regular file as standard input is no terminal either.
      {"k --encipher --passphrase-file=pw <plain >enc",
       "k --decipher - back --passphrase-file pw <enc"},
      {"k --encipher --passphrase-file pw -- <plain >enc",
       "k --decipher --passphrase-file pw <enc >back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encipher);
    const ProcessResult enc = sh(c.encipher);
    EXPECT_EQ(enc.exitStatus, 0);
    EXPECT_EQ(enc.stdErr, "");
    // 70000 is exactly 4375 blocks of 16, so rounding up adds nothing and the size is 70016. A
    // full extra block of padding would fail here.
    EXPECT_EQ(readFile(dir.at("enc")).size(), 16 + (plain.size() + 15) / 16 * 16);
    const ProcessResult dec = sh(c.decipher);
    EXPECT_EQ(dec.exitStatus, 0);
    EXPECT_EQ(dec.stdErr, "");
    EXPECT_EQ(readFile(dir.at("back")), plain);
    // Without this, a later case that wrote nothing could pass on the `back` of the one before.
    unlink(dir.at("back").c_str());
  }
}

TEST_F(Filter, PassphraseDescriptorZeroBesideDataOnStandardInputIsAMistake) {
  const std::vector<std::string> lines = {
      "k --encipher --passphrase-fd 0 <plain",
      "k --decipher --passphrase-fd=0 - out <plain",
      "k --decipher - --passphrase-fd 0 <plain",
      "k --test --passphrase-fd 0 - <plain",
  };
  // The folder's names before any run; the comparison after each line shows that a refused command
  // left no file behind, such as the `out` named in one of them.
  const std::vector<std::string> before = entries(dir.path);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const ProcessResult r = sh(line);
    // Status 2 marks a mistake in the command line, as opposed to the 1 expected further down when
    // a well-formed command cannot be carried out.
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.stdErr,
              "kaltor: --passphrase-fd 0 is standard input, which holds the data; give another "
              "descriptor\n" +
                  std::string(kTryHelp));
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(entries(dir.path), before);
  }
  // A named input leaves standard input to the passphrase, as before.
  ASSERT_EQ(sh("k --encipher plain enc --passphrase-file pw").exitStatus, 0);
  // With `enc` named as the input, descriptor 0 is free to carry the passphrase, so the same
  // option is accepted.
  const ProcessResult named = sh("k --decipher --passphrase-fd 0 enc <pw");
  EXPECT_EQ(named.exitStatus, 0) << named.stdErr;
  EXPECT_EQ(named.stdOut, plain);
}

// `--suffix`, `--test` and `--recursive` do not fall back to standard input, even when it is a
// file. The last line gives no passphrase option either, and the missing operand is still what
// gets reported.
TEST_F(Filter, TheManyFilesFormsStillNeedANameFromAPipe) {
  for (const char* line :
       {"k --encipher --suffix .kal --passphrase-file pw <plain",
        "k --test --passphrase-file pw <plain", "k --decipher --suffix=.kal --recursive <plain"}) {
    SCOPED_TRACE(line);
    const ProcessResult r = sh(line);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.stdErr, "kaltor: missing file operand\n" + std::string(kTryHelp));
  }
}

// Adds a pseudo-terminal to the fixture above, so that prompts and messages can be read from the
// child's screen.
class FilterOnTerminal : public Filter {
 protected:
  void SetUp() override {
    if (!testsupport::havePseudoTerminal()) {
      KALTOR_SKIP(testsupport::Lack::kDevice) << "no pseudo-terminals here";
    }
    // This override replaces the base version, so it has to be called by hand; without it `plain`
    // and `pw` would not exist.
    Filter::SetUp();
  }

  // Runs `args` to its end; its status, with what it wrote to standard output
  // and to the terminal.
  int run(const std::vector<std::string>& args, TerminalOptions options, std::string* out,
          std::string* screen) {
    TerminalChild child = startKaltor(args, options);
    // finish() comes before the copy of the screen, so that the copy includes what was written up
    // to the end.
    const int status = testsupport::finish(&child, out);
    *screen = child.screen;
    return status;
  }
};

// Standard input is the terminal in these runs. That is why `--passphrase-fd 0` gives the missing
// operand here and not the complaint about standard input holding the data.
TEST_F(FilterOnTerminal, AtTheKeyboardNoFileNamedIsStillTheMissingOperand) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--encipher"},
        std::vector<std::string>{"--decipher", "--passphrase-file", dir.at("pw")},
        std::vector<std::string>{"--decipher", "--passphrase-fd", "0"}}) {
    std::string out;
    std::string screen;
    EXPECT_EQ(run(args, {}, &out, &screen), 2);
    EXPECT_EQ(screen, "kaltor: missing file operand\r\n" + std::string("Try 'kaltor --help' for "
                                                                       "more information.\r\n"));
    EXPECT_EQ(out, "");
  }
}

TEST_F(FilterOnTerminal, FromAPipeThePassphraseIsAskedAtTheTerminal) {
  TerminalOptions options;
  // The data takes up standard input, so the typed passphrase can only arrive through the
  // terminal.
  options.stdinPath = dir.at("plain");
  TerminalChild child = startKaltor({"--encipher"}, options);
  ASSERT_TRUE(testsupport::waitForScreen(&child, "Passphrase: ")) << child.screen;
  testsupport::type(child, "pw\n");
  // Enciphering asks twice. Each answer is typed only once its prompt is on the screen.
  ASSERT_TRUE(testsupport::waitForScreen(&child, "Again: ")) << child.screen;
  testsupport::type(child, "pw\n");
  std::string enc;
  EXPECT_EQ(testsupport::finish(&child, &enc), 0) << child.screen;
  writeFile(dir.at("enc"), enc);
  // The file holds "pw" and a newline, yet it opens what was enciphered with the typed "pw": the
  // line end is not part of the passphrase.
  const ProcessResult back = sh("k --decipher --passphrase-file pw <enc");
  EXPECT_EQ(back.exitStatus, 0);
  EXPECT_EQ(back.stdOut, plain);
}

TEST_F(FilterOnTerminal, WithoutATerminalOrOntoOneTheFilterIsRefused) {
  TerminalOptions none;
  none.withTerminal = false;
  none.stdinPath = dir.at("plain");
  // With no terminal there is no screen to read, so the message is caught in a file.
  none.stderrPath = dir.at("said");
  std::string out;
  std::string screen;
  EXPECT_EQ(run({"--encipher"}, none, &out, &screen), 1);
  EXPECT_EQ(readFile(dir.at("said")), "kaltor: no terminal to ask for the passphrase\n");
  EXPECT_EQ(out, "");
  // Enciphered bytes onto the terminal: refused before anything is read.
  TerminalOptions onto;
  onto.stdinPath = dir.at("plain");
  // The passphrase is supplied by a file in this run, so the terminal as output is the only thing
  // left to refuse.
  onto.stdoutTerminal = true;
  EXPECT_EQ(run({"--encipher", "--passphrase-file", dir.at("pw")}, onto, &out, &screen), 1);
  EXPECT_EQ(screen,
            "kaltor: standard output: will not write enciphered data to a terminal (name an "
            "output file, or give --force)\r\n");
}

}  // namespace
