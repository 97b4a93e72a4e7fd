// SPDX-License-Identifier: MIT
// Every failure of a run in the long forms: status 1, one message on standard
// error in the form GNU tools use (the program, the file, what went wrong and
// the system's reason where there is one), and nothing but data on standard
// output, so that a pipeline's next program sees no message as data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/expand.h"
#include "tests/support/fifo.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/support/terminal_child.h"

namespace {

using testsupport::exists;
using testsupport::readFile;
using testsupport::writeFile;

using testsupport::expand;

// Both streams are kept apart, because these tests are about which of the two a text lands on.
struct Ran {
  int status;
  std::string stdOut;
  std::string stdErr;
};

class LongMessages : public ::testing::Test {
 protected:
  // Makes one input for each kind of bad file. The short form takes the passphrase as an argument,
  // so this run needs nothing on standard input.
  void SetUp() override {
    plain = testsupport::randomString(3000, 5);
    writeFile(dir.at("plain"), plain);
    const auto r = testsupport::runKaltor({"-e", "pw", dir.at("plain"), dir.at("enc")});
    // A fatal failure here keeps the test body from running on files that were never made.
    ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
    // One byte less than the 16-byte header.
    writeFile(dir.at("short"), "fifteen bytes!!");
    // The header and 64 data blocks (16 + 1024). The whole file is 16 + 3008 = 3024 bytes, as 3000
    // is padded to a multiple of 16; the "cut short" message below quotes both numbers.
    writeFile(dir.at("cut"), readFile(dir.at("enc")).substr(0, 1040));
    writeFile(dir.at("empty"), "");
    // 48 bytes, a length an enciphered file could have, so it is the deciphered header that gives
    // it away and not the size.
    writeFile(dir.at("text"), "this file was never enciphered by anyone at all\n");
    ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0700), 0);
  }

  // Runs kaltor with no terminal, `passphrase` as the text of standard input
  // (a pipe) and `env` on top of the test's environment.
  Ran run(const std::vector<std::string>& args, const std::string& passphrase,
          const std::vector<std::string>& env = {}) {
    testsupport::TerminalOptions o;
    // Without a terminal the tool has nowhere to prompt, so the passphrase has to come from the
    // pipe, and the "no terminal" failure can be reached even when the tests are run from one.
    o.withTerminal = false;
    // Set even for an empty `passphrase`: the child then reads a pipe that ends at once, which is
    // the "no passphrase line" case.
    o.stdinPipe = true;
    o.stdinText = passphrase;
    o.env = env;
    o.stderrPath = dir.at("stderr");
    std::vector<std::string> expanded;
    // The cases are written with DIR for the scratch folder, whose path is known only at run time;
    // expected messages go through the same expansion.
    for (const std::string& a : args) expanded.push_back(expand(a, dir.path));
    testsupport::TerminalChild child = testsupport::startKaltor(expanded, o);
    Ran r;
    r.status = testsupport::finish(&child, &r.stdOut);
    // Read only after finish has reaped the child, when all of its messages are in the file.
    r.stdErr = readFile(dir.at("stderr"));
    return r;
  }

  testsupport::ScratchDir dir;
  std::string plain;
};

TEST_F(LongMessages, EachFailureIsOneLineOnStandardErrorWithStatusOne) {
  // Where a case fails decides its wording. A folder to decipher is refused on reading, with the
  // system's reason, but a folder to encipher is refused as not a regular file. /dev/fd/0 is the
  // reading end of the passphrase pipe, so it cannot serve as an output.
  const struct {
    const char* name;
    std::vector<std::string> args;
    // All that standard input holds. With "-" as the input file it is the data, so the passphrase
    // can only be asked for on a terminal.
    const char* passphrase;
    std::vector<std::string> env;
    const char* stdErr;
  } cases[] = {
      {"a missing file to decipher",
       {"--decipher", "DIR/missing", "DIR/out"},
       "pw\n",
       {},
       "kaltor: DIR/missing: cannot open: No such file or directory\n"},
      {"a missing file to encipher",
       {"--encipher", "DIR/missing", "DIR/out"},
       "pw\n",
       {},
       "kaltor: DIR/missing: cannot open: No such file or directory\n"},
      {"a path through a file",
       {"--encipher", "DIR/plain/x"},
       "pw\n",
       {},
       "kaltor: DIR/plain/x: cannot open: Not a directory\n"},
      {"the wrong passphrase",
       {"--decipher", "DIR/enc"},
       "other\n",
       {},
       "kaltor: DIR/enc: wrong passphrase or not an enciphered file\n"},
      {"a file never enciphered",
       {"--decipher", "DIR/text", "-"},
       "pw\n",
       {},
       "kaltor: DIR/text: wrong passphrase or not an enciphered file\n"},
      {"a file cut short",
       {"--decipher", "DIR/cut", "DIR/out"},
       "pw\n",
       {},
       "kaltor: DIR/cut: cut short (1040 of 3024 bytes)\n"},
      {"a file shorter than the header",
       {"--decipher", "DIR/short"},
       "pw\n",
       {},
       "kaltor: DIR/short: too short to be an enciphered file\n"},
      {"an empty file to decipher",
       {"--decipher", "DIR/empty", "DIR/out"},
       "pw\n",
       {},
       "kaltor: DIR/empty: too short to be an enciphered file\n"},
      {"a folder to decipher",
       {"--decipher", "DIR/sub"},
       "pw\n",
       {},
       "kaltor: DIR/sub: cannot read: Is a directory\n"},
      {"a folder to encipher",
       {"--encipher", "DIR/sub", "DIR/out"},
       "pw\n",
       {},
       "kaltor: DIR/sub: not a regular file\n"},
      {"an output in a missing folder",
       {"--encipher", "DIR/plain", "DIR/nowhere/out"},
       "pw\n",
       {},
       "kaltor: DIR/nowhere/out: cannot open: No such file or directory\n"},
      {"an output that is a folder",
       {"--decipher", "DIR/enc", "DIR/sub"},
       "pw\n",
       {},
       "kaltor: DIR/sub: cannot open: Is a directory\n"},
      {"a descriptor not open for writing",
       {"--decipher", "DIR/enc", "/dev/fd/0"},
       "pw\n",
       {},
       "kaltor: /dev/fd/0: cannot open\n"},
      {"a full device",
       {"--decipher", "DIR/enc", "/dev/full"},
       "pw\n",
       {},
       "kaltor: /dev/full: cannot write: No space left on device\n"},
      {"an empty passphrase",
       {"--encipher", "DIR/plain", "DIR/out"},
       "\n",
       {},
       "kaltor: empty passphrase\n"},
      {"no passphrase line",
       {"--decipher", "DIR/enc", "DIR/out"},
       "",
       {},
       "kaltor: empty passphrase\n"},
      {"no terminal to ask on",
       {"--encipher", "-", "DIR/out"},
       "data, not a passphrase",
       {},
       "kaltor: no terminal to ask for the passphrase\n"},
      {"an unknown core",
       {"--encipher", "DIR/plain", "DIR/out"},
       "pw\n",
       {"KALTOR_CORE=no-such-core"},
       "kaltor: KALTOR_CORE: unknown or unavailable core 'no-such-core'\n"},
      {"a thread count out of range",
       {"--decipher", "DIR/enc", "DIR/out"},
       "pw\n",
       {"KALTOR_THREADS=0"},
       "kaltor: KALTOR_THREADS: must be a number from 1 to 1024\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = run(c.args, c.passphrase, c.env);
    EXPECT_EQ(r.status, 1);
    // Comparing the whole text also proves that nothing else was said before or after the message.
    EXPECT_EQ(r.stdErr, expand(c.stdErr, dir.path));
    EXPECT_EQ(r.stdOut, "");
    // The cases share one folder and nothing removes "out" between them, so a file left by one
    // case makes the later ones fail too.
    EXPECT_FALSE(exists(dir.at("out")));
  }
}

// The pipeline a user would write: the message reaches the terminal, and the
// next program is handed no message as data.
TEST_F(LongMessages, AFailedDecipheringIntoAPipeSendsNoMessageDownThePipe) {
  // Names standard output as a file, while the second run reaches it by giving no output at all.
  const Ran wrong = run({"--decipher", "DIR/enc", "/dev/stdout"}, "not the passphrase\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.stdOut, "");
  EXPECT_EQ(wrong.stdErr,
            expand("kaltor: DIR/enc: wrong passphrase or not an enciphered file\n", dir.path));
  // The same file with the right passphrase does send data down the pipe, so the empty output
  // above comes from the failure and not from a pipe that carries nothing.
  const Ran right = run({"--decipher", "DIR/enc"}, "pw\n");
  EXPECT_EQ(right.status, 0);
  EXPECT_EQ(right.stdOut, plain);
  EXPECT_EQ(right.stdErr, "");
}

// Reported with the reason the system gave, not as a file that is not there.
TEST_F(LongMessages, AFileTheUserMayNotReadIsNotAMissingFile) {
  testsupport::ProcessOptions options;
  // Permission bits do not stop root from reading, so as root the run is handed to nobody; where
  // that cannot be done the test is skipped.
  if (geteuid() == 0) {
    if (!testsupport::canRunAsNobody())
      KALTOR_SKIP(testsupport::Lack::kUser) << "root, and no user nobody to drop to";
    options.asNobody = true;
  }
  // Mode 0 denies even the owner, which covers the case where the test is not run as root.
  writeFile(dir.at("secret"), "no one may read this", 0);
  // Readable by everyone, as the run may belong to another user than the one who writes this file.
  writeFile(dir.at("pw"), "pw\n", 0644);
  options.stdinPath = dir.at("pw");
  for (const char* direction : {"--encipher", "--decipher"}) {
    SCOPED_TRACE(direction);
    const auto r = testsupport::runKaltor({direction, dir.at("secret")}, options);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.stdErr, "kaltor: " + dir.at("secret") + ": cannot open: Permission denied\n");
    EXPECT_EQ(r.stdOut, "");
  }
}

TEST_F(LongMessages, StandardOutputThatIsTheInputIsRefusedOnStandardError) {
  writeFile(dir.at("pw"), "pw\n");
  testsupport::ProcessOptions options;
  options.stdinPath = dir.at("pw");
  // Standard output is open on the input file itself, for appending. Going ahead would add the
  // enciphered data to the very file being read.
  options.appendStdout = dir.at("plain");
  const auto r = testsupport::runKaltor({"--encipher", dir.at("plain")}, options);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdErr, "kaltor: " + dir.at("plain") + ": is also the output\n");
  // The refusal has to come before the first write, so the input is unchanged to the byte.
  EXPECT_EQ(readFile(dir.at("plain")), plain);
}

TEST_F(LongMessages, AFullStandardOutputIsNamedAsSuch) {
  writeFile(dir.at("pw"), "pw\n");
  testsupport::ProcessOptions options;
  options.stdinPath = dir.at("pw");
  // Each write to /dev/full fails for lack of space. No output was named on the command line, so
  // the message says "standard output"; the case above that passes /dev/full as the output file
  // gets that name instead.
  options.appendStdout = "/dev/full";
  const auto r = testsupport::runKaltor({"--decipher", dir.at("enc")}, options);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdErr, "kaltor: standard output: cannot write: No space left on device\n");
}

// A device cannot take the header after the data, nor a spool after what it
// holds.
TEST_F(LongMessages, AFifoCannotBeEncipheredIntoADevice) {
  const std::string fifo = dir.at("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  writeFile(dir.at("pw"), "pw\n");
  // Opening a FIFO normally blocks until the other end is opened too, so the writer needs a thread
  // of its own beside the run. It closes without sending a byte, as the refusal does not depend on
  // any data.
  std::thread writer([&] {
    const int fd = testsupport::openFifoWriter(fifo);
    if (fd >= 0) close(fd);
  });
  testsupport::ProcessOptions options;
  options.stdinPath = dir.at("pw");
  // /dev/null accepts any write, so the failure cannot be a write error: it is the pairing of a
  // stream with a device that is refused.
  const auto r = testsupport::runKaltor({"--encipher", fifo, "/dev/null"}, options);
  // Joined before the checks and before `fifo`, which the thread holds by reference, goes out of
  // scope.
  writer.join();
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, "");
  EXPECT_EQ(r.stdErr,
            "kaltor: " + fifo +
                ": a stream cannot be enciphered into this output; name an output file\n");
}

}  // namespace
