// SPDX-License-Identifier: MIT
// The passphrase's sources beyond the prompt and standard input: a descriptor
// that is a terminal (asked there as the prompt is), --passphrase-file, and
// the bound on the length of the line read.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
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

// Starts kaltor as a child with chosen descriptors, or on a terminal, and checks the status, the
// output and the messages. The base fixture enciphers a random file through the legacy form, so
// the long forms are checked against it in both directions: they decipher its file, and it
// deciphers theirs. The derived fixture keeps that setup and adds the terminal dialogue, in which
// each prompt is answered in turn before finish() collects the status and output.
const char kTryHelp[] = "Try 'kaltor --help' for more information.\n";

struct Ran {
  int status;
  std::string stdOut;
  std::string stdErr;
};

class Sources : public ::testing::Test {
 protected:
  // The second line of pw would spoil the passphrase if more than the first line were taken. A
  // fatal failure here keeps gtest from running the test body, which would have no valid enc to
  // work on.
  void SetUp() override {
    plain = testsupport::randomString(1000, 11);
    writeFile(dir.at("plain"), plain);
    writeFile(dir.at("pw"), "pw\nnot the passphrase\n");
    const auto r = testsupport::runKaltor({"-e", "pw", dir.at("plain"), dir.at("enc")});
    ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  }

  // Runs kaltor with no terminal; standard input a pipe carrying `stdinText`
  // (or the file `stdinPath`, if named), descriptor 3 the file `fd3` if named.
  Ran run(const std::vector<std::string>& args, const std::string& stdinText = "",
          const std::string& fd3 = "", const std::string& stdinPath = "") {
    TerminalOptions o;
    o.withTerminal = false;
    // Either a pipe or a file stands behind standard input, never both; with neither argument
    // given it is a pipe that carries nothing.
    o.stdinPipe = stdinPath.empty();
    o.stdinText = stdinText;
    o.stdinPath = stdinPath;
    o.fd3Path = fd3;
    o.stderrPath = dir.at("stderr");
    TerminalChild child = startKaltor(args, o);
    Ran r;
    r.status = testsupport::finish(&child, &r.stdOut);
    // Read only after finish() has returned the status, when the child can write no more messages.
    r.stdErr = readFile(dir.at("stderr"));
    return r;
  }

  // Names no output file, so the deciphered data arrives in stdOut, ready to compare with plain.
  testsupport::ProcessResult decipherLegacy(const std::string& passphrase,
                                            const std::string& name) {
    return testsupport::runKaltor({"-d", passphrase, dir.at(name)});
  }

  testsupport::ScratchDir dir;
  std::string plain;
};

TEST_F(Sources, PassphraseFileReadsItsFirstLineInBothDirections) {
  // Both spellings of the option: the value as a separate argument, and joined by `=`.
  for (const std::vector<std::string>& option :
       {std::vector<std::string>{"--passphrase-file", dir.at("pw")},
        std::vector<std::string>{"--passphrase-file=" + dir.at("pw")}}) {
    SCOPED_TRACE(option[0]);
    std::vector<std::string> encipher{"--encipher"};
    encipher.insert(encipher.end(), option.begin(), option.end());
    // The second pass names new.kal again, when it already exists: an OUTFILE given by name is
    // expected to be replaced without --force.
    encipher.insert(encipher.end(), {dir.at("plain"), dir.at("new.kal")});
    // Standard input is left alone: it carries no passphrase here.
    const Ran made = run(encipher, "not the passphrase\n");
    EXPECT_EQ(made.status, 0) << made.stdErr;
    EXPECT_EQ(made.stdErr, "");
    // Success under "pw" shows that neither the second line of the file nor the line on standard
    // input took part.
    EXPECT_EQ(decipherLegacy("pw", "new.kal").stdOut, plain);
    std::vector<std::string> decipher{"--decipher"};
    decipher.insert(decipher.end(), option.begin(), option.end());
    decipher.push_back(dir.at("enc"));
    const Ran shown = run(decipher);
    EXPECT_EQ(shown.status, 0) << shown.stdErr;
    EXPECT_EQ(shown.stdOut, plain);
  }
  // Standard input is then the data, and nothing is asked.
  const Ran data =
      run({"--decipher", "--passphrase-file", dir.at("pw"), "-"}, readFile(dir.at("enc")));
  EXPECT_EQ(data.status, 0) << data.stdErr;
  EXPECT_EQ(data.stdOut, plain);
}

TEST_F(Sources, PassphraseFileFailuresNameTheFileAndItsReason) {
  ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0700), 0);
  writeFile(dir.at("empty"), "");
  const struct {
    std::string file;
    std::string stdErr;
  } cases[] = {
      {dir.at("missing"), "kaltor: " + dir.at("missing") +
                              ": cannot open the passphrase file: No such file or directory\n"},
      {dir.at("sub"),
       "kaltor: " + dir.at("sub") + ": cannot read the passphrase file: Is a directory\n"},
      {dir.at("empty"), "kaltor: empty passphrase\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Ran r = run({"--decipher", "--passphrase-file", c.file, dir.at("enc"), dir.at("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdErr, c.stdErr);
    EXPECT_FALSE(exists(dir.at("out")));
  }
}

TEST_F(Sources, BothPassphraseSourcesAreAMistake) {
  const std::string pw = dir.at("pw");
  const struct {
    std::vector<std::string> args;
    const char* what;
  } cases[] = {
      {{"--decipher", "--passphrase-fd", "3", "--passphrase-file", pw, dir.at("enc")},
       "conflicting options '--passphrase-fd' and '--passphrase-file'"},
      {{"--passphrase-file=" + pw, "--decipher", "--passphrase-fd=3", dir.at("enc")},
       "conflicting options '--passphrase-file' and '--passphrase-fd'"},
      {{"--decipher", dir.at("enc"), "--passphrase-file"},
       "option '--passphrase-file' requires an argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Descriptor 3 is open on a good passphrase file in each row, so the conflict itself is the
    // only thing to complain about.
    const Ran r = run(c.args, "", pw);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(r.stdErr, std::string("kaltor: ") + c.what + "\n" + kTryHelp);
  }
  // Either one given twice: the last stands.
  const Ran twice = run({"--decipher", "--passphrase-file", dir.at("missing"), "--passphrase-file",
                         pw, dir.at("enc")});
  EXPECT_EQ(twice.status, 0) << twice.stdErr;
  EXPECT_EQ(twice.stdOut, plain);
}

// A line past 4096 bytes ends the run at once with its own message, however
// long the source: /dev/zero never ends.
TEST_F(Sources, ALineLongerThanTheBoundEndsTheRunAtOnce) {
  // Exactly 4096 bytes and no newline, the longest line accepted. The files past and pastWithLine
  // hold 4097 bytes of passphrase, without and with a newline, so the newline does not decide the
  // outcome.
  std::string bound(4096, 'k');
  writeFile(dir.at("bound"), bound);
  writeFile(dir.at("past"), bound + "k");
  writeFile(dir.at("pastWithLine"), bound + "k\n");
  writeFile(dir.at("longStdin"), std::string(100000, 'x') + "\n");
  const std::string tooLong = "kaltor: passphrase line longer than 4096 bytes\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string fd3;
    std::string stdinPath;  // empty: an empty pipe
  } cases[] = {
      {"/dev/zero on a descriptor",
       {"--encipher", "--passphrase-fd", "3", dir.at("plain"), dir.at("out")},
       "/dev/zero",
       ""},
      {"/dev/zero as the file",
       {"--decipher", "--passphrase-file", "/dev/zero", dir.at("enc"), dir.at("out")},
       "",
       ""},
      {"a key file one byte past, no newline",
       {"--encipher", "--passphrase-fd", "3", dir.at("plain"), dir.at("out")},
       dir.at("past"),
       ""},
      {"a line one byte past",
       {"--encipher", "--passphrase-file", dir.at("pastWithLine"), dir.at("plain"), dir.at("out")},
       "",
       ""},
      {"standard input", {"--decipher", dir.at("enc"), dir.at("out")}, "", dir.at("longStdin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The time limit is loose on purpose: it is there to tell a read that stops at the bound from
    // one that follows its source.
    const auto start = std::chrono::steady_clock::now();
    const Ran r = run(c.args, "", c.fd3, c.stdinPath);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdErr, tooLong);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_FALSE(exists(dir.at("out")));
  }
  // The bound itself is a passphrase like any other.
  const Ran made = run({"--encipher", "--passphrase-fd", "3", dir.at("plain"), dir.at("new.kal")},
                       "", dir.at("bound"));
  EXPECT_EQ(made.status, 0) << made.stdErr;
  // The legacy form gets all 4096 bytes as its key argument, so a passphrase cut short on the way
  // in would not match.
  EXPECT_EQ(decipherLegacy(bound, "new.kal").stdOut, plain);
}

// --- A descriptor that is a terminal -----------------------------------------

class TerminalDescriptor : public Sources {
 protected:
  // The pair opened here is only a probe and is closed again at once; the children are started by
  // startKaltor(). The base SetUp must be called by name, since an override does not chain, and
  // without it plain and enc would not exist.
  void SetUp() override {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      KALTOR_SKIP(testsupport::Lack::kDevice) << "no pseudo-terminals here (openpty failed)";
    }
    close(master);
    close(slave);
    Sources::SetUp();
  }

  // Waits for the prompt before looking at the echo and typing, because keys sent earlier could
  // still be echoed. The ASSERT leaves only this helper, not the test that called it.
  void answer(TerminalChild* child, const std::string& prompt, const std::string& typed) {
    ASSERT_TRUE(testsupport::waitForScreen(child, prompt)) << "screen: " << child->screen;
    EXPECT_FALSE(testsupport::echoIsOn(*child));
    testsupport::type(*child, typed);
  }
};

TEST_F(TerminalDescriptor, IsAskedWithoutEchoAndTwiceWhenEnciphering) {
  // Standard input is the terminal, and named as the passphrase's descriptor.
  TerminalChild child =
      startKaltor({"--encipher", "--passphrase-fd", "0", dir.at("plain"), dir.at("new.kal")}, {});
  answer(&child, "Passphrase: ", "pw\n");
  answer(&child, "Again: ", "pw\n");
  std::string out;
  EXPECT_EQ(testsupport::finish(&child, &out), 0) << child.screen;
  // The typed passphrase must not show up anywhere on the screen, and the next check wants echo
  // switched back on by the end.
  EXPECT_EQ(child.screen.find("pw"), std::string::npos) << child.screen;
  EXPECT_TRUE(child.echoAtEnd);
  EXPECT_EQ(decipherLegacy("pw", "new.kal").stdOut, plain);

  // Two answers that differ are refused, as at the prompt.
  child = startKaltor({"--encipher", "--passphrase-fd=0", dir.at("plain"), dir.at("out")}, {});
  answer(&child, "Passphrase: ", "pw\n");
  // Differs from the first answer only in the case of one letter, so the comparison has to be
  // exact.
  answer(&child, "Again: ", "pW\n");
  EXPECT_EQ(testsupport::finish(&child, &out), 1);
  // The terminal turns the newline of the message into "\r\n", hence the carriage return in the
  // text looked for.
  EXPECT_NE(child.screen.find("kaltor: the passphrases differ\r\n"), std::string::npos)
      << child.screen;
  EXPECT_FALSE(exists(dir.at("out")));
}

TEST_F(TerminalDescriptor, DecipheringAsksOnceAndTheTerminalAsAFileToo) {
  // The same terminal is reached in two ways: as descriptor 0, and opened by name as /dev/tty, the
  // controlling terminal of the process.
  for (const std::vector<std::string>& source :
       {std::vector<std::string>{"--passphrase-fd", "0"},
        std::vector<std::string>{"--passphrase-file", "/dev/tty"}}) {
    SCOPED_TRACE(source[0]);
    std::vector<std::string> args{"--decipher"};
    args.insert(args.end(), source.begin(), source.end());
    args.push_back(dir.at("enc"));
    TerminalChild child = startKaltor(args, {});
    answer(&child, "Passphrase: ", "pw\n");
    std::string out;
    EXPECT_EQ(testsupport::finish(&child, &out), 0) << child.screen;
    // An exact match also shows that the prompt went to the screen and not into the data.
    EXPECT_EQ(out, plain);
    EXPECT_EQ(child.screen.find("Again"), std::string::npos) << child.screen;
    EXPECT_TRUE(child.echoAtEnd);
  }
}

}  // namespace
