// SPDX-License-Identifier: MIT
// The forms that take the passphrase off the command line, run end to end:
// through a pipe, a descriptor and a pseudo-terminal, in both directions
// against the -e/-d form, and the terminal's echo however the prompt ends.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/support/terminal_child.h"

namespace {

using testsupport::entries;
using testsupport::exists;
using testsupport::readFile;
using testsupport::startKaltor;
using testsupport::TerminalChild;
using testsupport::TerminalOptions;
using testsupport::writeFile;

// The outcome of one ended run. A run ended by a signal counts as 128 plus the signal's number, so
// SIGINT (2) is expected as 130.
struct Finished {
  int status;
  std::string stdOut;
  std::string screen;
};

// Takes the child by pointer and leaves it with the caller, because tests still read
// child.echoAtEnd afterwards. The screen is copied only after testsupport::finish has returned, so
// that it includes the text shown up to then.
Finished finish(TerminalChild* child) {
  Finished f{0, {}, {}};
  f.status = testsupport::finish(child, &f.stdOut);
  f.screen = child->screen;
  return f;
}

// Standard input a pipe carrying `text`; descriptor 3 the file `fd3`, if named.
TerminalOptions pipeIn(const std::string& text, const std::string& fd3) {
  TerminalOptions o;
  o.stdinPipe = true;
  o.stdinText = text;
  o.fd3Path = fd3;
  return o;
}

// Standard input the file `path`; descriptor 3 the file `fd3`, if named.
TerminalOptions fileIn(const std::string& path, const std::string& fd3) {
  TerminalOptions o;
  o.stdinPath = path;
  o.fd3Path = fd3;
  return o;
}

// Gives each test a fresh folder holding "plain" and "enc", the same bytes enciphered by -e under
// "pw". The new forms are thus checked against files the legacy form wrote, and the files they
// write against what -d makes of them.
class Passphrase : public ::testing::Test {
 protected:
  void SetUp() override {
    plain = testsupport::randomString(1000, 7);
    writeFile(dir.at("plain"), plain);
    const auto r = testsupport::runKaltor({"-e", "pw", dir.at("plain"), dir.at("enc")});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // missing or partial "enc".
    ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  }

  // Runs kaltor with no terminal at all.
  Finished run(const std::vector<std::string>& args, TerminalOptions options) {
    // The options come in by value, so this change stays out of the caller's table row, which may
    // be used for a second run.
    options.withTerminal = false;
    TerminalChild child = startKaltor(args, options);
    return finish(&child);
  }

  // What the -e/-d form makes of the enciphered file `name` under `passphrase`.
  testsupport::ProcessResult decipherLegacy(const std::string& passphrase,
                                            const std::string& name) {
    // No output file is named, so the deciphered bytes, or the error message, come back in stdOut.
    return testsupport::runKaltor({"-d", passphrase, dir.at(name)});
  }

  testsupport::ScratchDir dir;
  std::string plain;
};

TEST_F(Passphrase, PipeAndDescriptorWorkInBothDirectionsWithTheLegacyForm) {
  // The second line is there to be ignored: taking the whole file as the passphrase would give a
  // different key.
  writeFile(dir.at("pw.txt"), "pw\nnot the passphrase\n");
  const struct {
    const char* name;
    std::vector<std::string> options;
    TerminalOptions source;
  } cases[] = {
      {"standard input, a line", {}, pipeIn("pw\n", "")},
      {"standard input, no line end", {}, pipeIn("pw", "")},
      {"standard input, more lines after", {}, pipeIn("pw\nsomething\n", "")},
      {"descriptor 3, standard input unread",
       {"--passphrase-fd", "3"},
       pipeIn("not the passphrase\n", dir.at("pw.txt"))},
  };
  // Every row writes the same new.kal, so from the second row on the output already exists and has
  // to be replaced. A file left by an earlier row would still decipher under "pw", which is why
  // the status of the enciphering run is checked too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> encipher{"--encipher"};
    encipher.insert(encipher.end(), c.options.begin(), c.options.end());
    encipher.insert(encipher.end(), {dir.at("plain"), dir.at("new.kal")});
    // In the descriptor row standard input offers a wrong passphrase. If the tool read that
    // instead of descriptor 3, the file would not decipher under "pw" below.
    const Finished made = run(encipher, c.source);
    EXPECT_EQ(made.status, 0) << made.stdOut;
    EXPECT_EQ(made.stdOut, "");
    const auto back = decipherLegacy("pw", "new.kal");
    EXPECT_EQ(back.exitStatus, 0);
    EXPECT_EQ(back.stdOut, plain);

    std::vector<std::string> decipher{"--decipher"};
    decipher.insert(decipher.end(), c.options.begin(), c.options.end());
    decipher.push_back(dir.at("enc"));
    const Finished shown = run(decipher, c.source);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.stdOut, plain);
  }
}

TEST_F(Passphrase, TheLineIsThePassphraseUpToItsNewlineOnly) {
  const std::string longer(70, 'x');  // bytes after the 64th still count for the key
  // Each row pairs a line with the exact passphrase it must amount to. "pw\r\n" loses only its
  // "\n", so "pw\r" deciphers the file and "pw" does not; the 71 bytes of the last line give a
  // passphrase of 70.
  const struct {
    const char* name;
    std::string line;
    std::string same;   // the -e/-d passphrase that deciphers it
    std::string other;  // one that does not
  } cases[] = {
      {"carriage return kept", "pw\r\n", "pw\r", "pw"},
      {"space kept", " pw \n", " pw ", "pw"},
      {"longer than 64 bytes", longer + "\n", longer, std::string(63, 'x') + "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished made =
        run({"--encipher", dir.at("plain"), dir.at("new.kal")}, pipeIn(c.line, ""));
    // Fatal, because new.kal may still be there from the row before, and the checks below would
    // then judge the wrong file.
    ASSERT_EQ(made.status, 0) << made.stdOut;
    EXPECT_EQ(decipherLegacy(c.same, "new.kal").stdOut, plain);
    EXPECT_EQ(decipherLegacy(c.other, "new.kal").stdOut,
              "** ERROR, wrong key or not an enciphered file\n");
  }
}

TEST_F(Passphrase, StandardInputAsDataWithTheDescriptor) {
  writeFile(dir.at("pw.txt"), "pw\n");
  // Standard input is taken up by the data here, so the passphrase has to come from descriptor 3.
  // Mixing the two up would encipher the wrong bytes or use the wrong key.
  const Finished made = run({"--encipher", "--passphrase-fd", "3", "/dev/stdin", dir.at("new.kal")},
                            fileIn(dir.at("plain"), dir.at("pw.txt")));
  EXPECT_EQ(made.status, 0) << made.stdOut;
  EXPECT_EQ(decipherLegacy("pw", "new.kal").stdOut, plain);
  const Finished shown = run({"--decipher", "--passphrase-fd", "3", "/dev/stdin"},
                             fileIn(dir.at("enc"), dir.at("pw.txt")));
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.stdOut, plain);
}

TEST_F(Passphrase, NoPassphraseOrNoTerminalEndsBeforeAnyFileIsOpened) {
  writeFile(dir.at("empty.txt"), "");
  writeFile(dir.at("blank.txt"), "\nsecond line\n");
  const std::string noTerminal = "kaltor: no terminal to ask for the passphrase\n";
  const std::string kEmpty = "kaltor: empty passphrase\n";
  // Where the descriptor yields nothing, standard input still offers "pw": the run must fail and
  // not fall back to it. In the last three rows standard input is the very file to be read,
  // whether named as /dev/stdin or by its own path, so it cannot supply the passphrase as well.
  const struct {
    const char* name;
    std::vector<std::string> args;
    TerminalOptions source;
    std::string stdErr;
  } cases[] = {
      {"empty standard input", {"--encipher", "DIR/plain", "DIR/out"}, pipeIn("", ""), kEmpty},
      {"empty first line", {"--decipher", "DIR/enc", "DIR/out"}, pipeIn("\npw\n", ""), kEmpty},
      {"empty descriptor",
       {"--decipher", "--passphrase-fd", "3", "DIR/enc", "DIR/out"},
       pipeIn("pw\n", dir.at("empty.txt")),
       kEmpty},
      {"blank line on the descriptor",
       {"--encipher", "--passphrase-fd", "3", "DIR/plain", "DIR/out"},
       pipeIn("pw\n", dir.at("blank.txt")),
       kEmpty},
      {"/dev/stdin to decipher",
       {"--decipher", "/dev/stdin", "DIR/out"},
       fileIn(dir.at("enc"), ""),
       noTerminal},
      {"/dev/stdin to encipher",
       {"--encipher", "/dev/stdin", "DIR/out"},
       fileIn(dir.at("plain"), ""),
       noTerminal},
      {"the file standard input comes from, by its name",
       {"--encipher", "DIR/plain", "DIR/out"},
       fileIn(dir.at("plain"), ""),
       noTerminal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    // The table writes "DIR/" for the scratch folder. Only a match at position 0 is replaced, so
    // "DIR/out" becomes dir.at("out"), while "--encipher", "3" and "/dev/stdin" pass unchanged.
    for (const std::string& a : c.args)
      args.push_back(a.rfind("DIR/", 0) == 0 ? dir.at(a.substr(4)) : a);
    TerminalOptions source = c.source;
    source.stderrPath = dir.at("stderr");
    const Finished r = run(args, source);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(readFile(dir.at("stderr")), c.stdErr);
    // Removed so that the next row cannot be judged by this row's message.
    std::filesystem::remove(dir.at("stderr"));
    EXPECT_FALSE(exists(dir.at("out")));
  }
}

// --- On a terminal -------------------------------------------------------

class OnTerminal : public Passphrase {
 protected:
  void SetUp() override {
    // The pair is only a probe for whether pseudo-terminals can be had; both ends are closed again
    // at once.
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      KALTOR_SKIP(testsupport::Lack::kDevice) << "no pseudo-terminals here (openpty failed)";
    }
    close(master);
    close(slave);
    // This override replaces the base SetUp, so it has to be called by hand; without it "plain"
    // and "enc" would not exist.
    Passphrase::SetUp();
  }

  TerminalChild start(const std::vector<std::string>& args, const std::string& stdinPath = "") {
    TerminalOptions options;
    options.stdinPath = stdinPath;
    return startKaltor(args, options);
  }

  // Waits for `prompt`, checks that echo is off, then types `answer`.
  void answer(TerminalChild* child, const std::string& prompt, const std::string& answer) {
    // A fatal failure here returns from this helper only. The calling test goes on and still
    // reaches finish().
    ASSERT_TRUE(testsupport::waitForScreen(child, prompt)) << "screen: " << child->screen;
    // Looked at once, without waiting: echo has to be off by the time the prompt is visible. The
    // check also has to come before the typing, since an answer typed with echo on would show on
    // the screen.
    EXPECT_FALSE(testsupport::echoIsOn(*child));
    testsupport::type(*child, answer);
  }
};

TEST_F(OnTerminal, EncipheringAsksTwiceWithoutEchoAndTheLegacyFormDeciphers) {
  TerminalChild child = start({"--encipher", dir.at("plain"), dir.at("new.kal")});
  answer(&child, "Passphrase: ", "pw\n");
  answer(&child, "Again: ", "pw\n");
  const Finished f = finish(&child);
  EXPECT_EQ(f.status, 0) << f.stdOut;
  EXPECT_EQ(f.stdOut, "");
  // Neither prompt contains "pw", so a match could only be the answer echoed back.
  EXPECT_EQ(f.screen.find("pw"), std::string::npos) << f.screen;
  EXPECT_TRUE(child.echoAtEnd);
  EXPECT_EQ(decipherLegacy("pw", "new.kal").stdOut, plain);
}

TEST_F(OnTerminal, DecipheringAsksOnceAndThePromptStaysOffTheOutput) {
  TerminalChild child = start({"--decipher", dir.at("enc")});
  answer(&child, "Passphrase: ", "pw\n");
  const Finished f = finish(&child);
  EXPECT_EQ(f.status, 0);
  // An exact comparison: a prompt written to standard output would add to the plain text and fail
  // here.
  EXPECT_EQ(f.stdOut, plain);
  EXPECT_EQ(f.screen.find("Again"), std::string::npos) << f.screen;
}

TEST_F(OnTerminal, EchoIsBackAfterEachEnding) {
  const struct {
    const char* name;
    std::vector<std::string> typed;  // one answer per prompt
    int status;
    std::string message;  // on standard error, the terminal, which ends lines with "\r\n"
  } cases[] = {
      {"answers differ", {"pw\n", "pW\n"}, 1, "kaltor: the passphrases differ\r\n"},
      {"second answer empty", {"pw\n", "\n"}, 1, "kaltor: the passphrases differ\r\n"},
      {"empty answer", {"\n"}, 1, "kaltor: empty passphrase\r\n"},
      {"end of input at once", {"\x04"}, 1, "kaltor: empty passphrase\r\n"},
      {"Ctrl-C", {"\x03"}, 128 + SIGINT, ""},
      {"Ctrl-\\ after an answer", {"pw\n", "\x1c"}, 128 + SIGQUIT, ""},
  };
  // The control bytes go in as typed keys. The terminal itself turns "\x03" into SIGINT and "\x1c"
  // into SIGQUIT, and "\x04" on an empty line into end of input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalChild child = start({"--encipher", dir.at("plain"), dir.at("out")});
    const char* prompts[] = {"Passphrase: ", "Again: "};
    // The i-th answer goes to the i-th prompt, so a row may hold at most two answers.
    for (std::size_t i = 0; i < c.typed.size(); ++i) answer(&child, prompts[i], c.typed[i]);
    const Finished f = finish(&child);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.stdOut, "");
    // Cuts out the last line of the screen. For "Passphrase: \r\nkaltor: empty passphrase\r\n" the
    // final line end is at 38 and the one before it at 12, so the text from 14 on is the message.
    // The test for 0 keeps the subtraction from wrapping round.
    const std::size_t typed = f.screen.rfind("\r\n");
    const std::size_t last = f.screen.rfind("\r\n", typed == 0 ? 0 : typed - 1);
    if (!c.message.empty()) {
      ASSERT_NE(last, std::string::npos) << f.screen;
      EXPECT_EQ(f.screen.substr(last + 2), c.message);
    }
    EXPECT_TRUE(child.echoAtEnd);
    // The full listing is compared, not just the absence of "out", so a leftover under any other
    // name fails too.
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"enc", "plain"}));
  }
}

TEST_F(OnTerminal, SignalsAtThePromptRestoreEcho) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    TerminalChild child = start({"--decipher", dir.at("enc"), dir.at("out")});
    ASSERT_TRUE(testsupport::waitForScreen(&child, "Passphrase: "));
    // Fatal, because a signal sent while echo was still on would prove nothing about its being
    // restored.
    ASSERT_FALSE(testsupport::echoIsOn(child));
    // Sent straight to the process, unlike the typed Ctrl-C above, which comes through the
    // terminal. For SIGTERM (15) the status expected is 143.
    kill(child.pid, sig);
    const Finished f = finish(&child);
    EXPECT_EQ(f.status, 128 + sig);
    EXPECT_EQ(f.stdOut, "");
    EXPECT_TRUE(child.echoAtEnd);
    EXPECT_FALSE(exists(dir.at("out")));
  }
}

TEST_F(OnTerminal, EchoIsOnWhileStoppedAndOffAgainWhenContinued) {
  TerminalOptions options;
  options.jobControl = true;
  TerminalChild child = startKaltor({"--encipher", dir.at("plain"), dir.at("new.kal")}, options);
  answer(&child, "Passphrase: ", "pw\n");
  ASSERT_TRUE(testsupport::waitForScreen(&child, "Again: "));
  testsupport::type(child, "\x1a");  // Ctrl-Z
  // Kept in a variable rather than asserted, so that a run that did not stop is still collected by
  // finish() below.
  const bool stopped = testsupport::waitUntilStopped(child);
  EXPECT_TRUE(stopped);
  if (stopped) {
    EXPECT_TRUE(testsupport::echoIsOn(child));
    kill(child.job, SIGCONT);
    // After SIGCONT the process needs a moment to turn echo off again, so this waits instead of
    // looking once. Typing earlier could put the answer on the screen. The "pw" that follows has
    // to match the answer given before the stop.
    EXPECT_TRUE(testsupport::waitForEcho(child, false));
    testsupport::type(child, "pw\n");
  }
  const Finished f = finish(&child);
  EXPECT_EQ(f.status, 0) << f.stdOut;
  EXPECT_TRUE(child.echoAtEnd);
  EXPECT_EQ(decipherLegacy("pw", "new.kal").stdOut, plain);
}

TEST_F(OnTerminal, AnUnknownCoreEndsTheRunBeforeThePassphraseIsAsked) {
  TerminalOptions options;
  options.env = {"KALTOR_CORE=no-such-core"};
  TerminalChild child = startKaltor({"--encipher", dir.at("plain"), dir.at("out")}, options);
  const Finished f = finish(&child);
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.stdOut, "");
  // The whole screen is compared, so a prompt shown before or after the message would fail the
  // test.
  EXPECT_EQ(f.screen, "kaltor: KALTOR_CORE: unknown or unavailable core 'no-such-core'\r\n");
  EXPECT_FALSE(exists(dir.at("out")));
}

TEST_F(OnTerminal, StandardInputIsDataAndThePassphraseIsAsked) {
  // Standard input is a file here, as in the cases that end with "no terminal to ask", but this
  // run has a terminal and must put its question there.
  TerminalChild child = start({"--decipher", "/dev/stdin", dir.at("out")}, dir.at("enc"));
  answer(&child, "Passphrase: ", "pw\n");
  Finished f = finish(&child);
  EXPECT_EQ(f.status, 0) << f.stdOut;
  EXPECT_EQ(readFile(dir.at("out")), plain);

  // The first child has been finished by now, so the variable can be reused for the run in the
  // other direction.
  child = start({"--encipher", "/dev/stdin", dir.at("new.kal")}, dir.at("plain"));
  answer(&child, "Passphrase: ", "pw\n");
  answer(&child, "Again: ", "pw\n");
  f = finish(&child);
  EXPECT_EQ(f.status, 0) << f.stdOut;
  EXPECT_EQ(decipherLegacy("pw", "new.kal").stdOut, plain);
}

}  // namespace
