// SPDX-License-Identifier: MIT
// Every message and exit status of the binary, and the inputs and outputs it
// must refuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/expand.h"
#include "tests/support/fifo.h"
#include "tests/support/skips.h"

namespace {

using testsupport::exists;
using testsupport::openFifoWriter;
using testsupport::randomString;
using testsupport::readFile;
using testsupport::writeFile;
using tooltest::kUsage;

using testsupport::expand;

// Runs the binary with its short options and holds its exit status, standard output and standard
// error to exact text; here the error messages are expected on standard output. SetUp lays out
// inputs in a scratch folder, and the tables write that folder as DIR, which expand() turns into
// the real path in arguments and expected messages alike. The table tests run the binary to its
// end through kaltor(). The last test forks its own child instead, since it has to look at the
// process while it is still running.
class Messages : public tooltest::EndToEnd {
 protected:
  void SetUp() override {
    writeFile(dir.at("plain"), randomString(100, 1));
    // The same randomString arguments as for "plain", so deciphering "enc" must give back exactly
    // the bytes of "plain".
    encipherToFile("pw", randomString(100, 1), "enc");
    // 15 bytes, one short of the 16 that deciphering needs at the least.
    writeFile(dir.at("short"), "fifteen bytes!!");
    // Longer than 16 bytes, so it gets past the length check and fails on the key check instead.
    writeFile(dir.at("text"), "this file was never enciphered by anyone at all\n");
    ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0700), 0);
  }
};

TEST_F(Messages, RejectedCommandLinesPrintUsageAndTouchNoFile) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-e"},
      {"-e", "pw"},
      {"-e", "pw", "DIR/plain", "DIR/out", "extra"},
      {"-E", "pw", "DIR/plain", "DIR/out"},
      {"-D", "pw", "DIR/enc", "DIR/out"},
      {"-ex", "pw", "DIR/plain", "DIR/out"},
      {"-e ", "pw", "DIR/plain", "DIR/out"},
      // `--e` is a long form's mistake now (e2e_forms_test.cpp); a lone `-` is not.
      {"-", "pw", "DIR/plain", "DIR/out"},
      {"e", "pw", "DIR/plain", "DIR/out"},
      {"", "pw", "DIR/plain", "DIR/out"},
      {"-e", "", "DIR/plain", "DIR/out"},  // empty passphrase
      {"-d", "", "DIR/enc", "DIR/out"},
      {"-e", "", "DIR/plain"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> expanded;
    // Built from the unexpanded arguments; the brackets make an empty argument or a trailing blank
    // visible, as in [-e ][pw].
    std::string trace;
    for (const std::string& a : args) {
      expanded.push_back(expand(a, dir.path));
      trace += "[" + a + "]";
    }
    SCOPED_TRACE(trace);
    const auto r = kaltor(expanded);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.stdOut, kUsage);
    EXPECT_EQ(r.stdErr, "");
    // Nothing removes "out" between cases, so a file made by one case fails the later ones too;
    // the trace of the first failure names the culprit.
    EXPECT_FALSE(exists(dir.at("out")));
  }
}

TEST_F(Messages, EachFailureHasItsMessageOnStandardOutput) {
  const int sparse = open(dir.at("huge").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(sparse, 0);
  // One byte more than the largest signed 32-bit value, 2147483647.
  ASSERT_EQ(ftruncate(sparse, 2147483648LL), 0);  // 2^31 bytes, no blocks used
  close(sparse);

  // The rows run in order, and the last one must stay the successful deciphering: the check after
  // the loop reads the "out" it leaves.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string stdOut;
    int status;
  } cases[] = {
      {"missing input to encipher",
       {"-e", "pw", "DIR/missing", "DIR/out"},
       "** ERROR, file 'DIR/missing' not found **\n",
       1},
      {"missing input to encipher, to stdout",
       {"-e", "pw", "DIR/missing"},
       "** ERROR, file 'DIR/missing' not found **\n",
       1},
      {"missing input to decipher",
       {"-d", "pw", "DIR/missing", "DIR/out"},
       "** ERROR reading input\n",
       1},
      {"output folder missing, before the missing input",
       {"-e", "pw", "DIR/missing", "DIR/no/out"},
       "** ERROR, cannot open output file 'DIR/no/out'\n",
       1},
      {"output is a folder",
       {"-d", "pw", "DIR/enc", "DIR/sub"},
       "** ERROR, cannot open output file 'DIR/sub'\n",
       1},
      {"device input into a device",
       {"-e", "pw", "/dev/zero", "/dev/null"},
       "** ERROR, file '/dev/zero' is not a regular file **\n",
       1},
      {"folder input",
       {"-e", "pw", "DIR/sub", "DIR/out"},
       "** ERROR, file 'DIR/sub' is not a regular file **\n",
       1},
      {"input of 2^31 bytes",
       {"-e", "pw", "DIR/huge", "DIR/out"},
       "** ERROR, file 'DIR/huge' is too large **\n",
       1},
      {"fewer than 16 bytes to decipher",
       {"-d", "pw", "DIR/short", "DIR/out"},
       "** ERROR reading input\n",
       1},
      {"wrong passphrase",
       {"-d", "px", "DIR/enc", "DIR/out"},
       "** ERROR, wrong key or not an enciphered file\n",
       1},
      {"never enciphered",
       {"-d", "pw", "DIR/text", "DIR/out"},
       "** ERROR, wrong key or not an enciphered file\n",
       1},
      {"header write fails",
       {"-e", "pw", "DIR/plain", "/dev/full"},
       "** ERROR writing output header\n",
       1},
      {"data write fails", {"-d", "pw", "DIR/enc", "/dev/full"}, "** ERROR writing data\n", 1},
      {"success enciphering", {"-e", "pw", "DIR/plain", "DIR/out"}, "", 0},
      {"success deciphering", {"-d", "pw", "DIR/enc", "DIR/out"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the row before may have left, so that the check for "out" below speaks of this
    // run alone. The result is ignored because the file is often not there.
    std::remove(dir.at("out").c_str());
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a, dir.path));
    const auto r = kaltor(args);
    EXPECT_EQ(r.stdOut, expand(c.stdOut, dir.path));
    EXPECT_EQ(r.stdErr, "");
    EXPECT_EQ(r.exitStatus, c.status);
    // A failed run leaves no output behind under a new name.
    EXPECT_EQ(exists(dir.at("out")), c.status == 0);
  }
  EXPECT_EQ(readFile(dir.at("out")), readFile(dir.at("plain")));
}

// A file whose size says 0 but which holds bytes: the header goes out first, the
// message follows it on the same stream.
TEST_F(Messages, InputThatDiffersFromItsSizeFailsAfterTheHeaderOnTheSameStream) {
  struct stat st;
  ASSERT_EQ(stat("/proc/version", &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode) && st.st_size == 0) << "needs /proc/version as sized 0";
  const auto r = kaltor({"-e", "pw", "/proc/version"});
  EXPECT_EQ(r.exitStatus, 1);
  // Fatal on purpose: substr(16) below throws if the output is shorter than 16 bytes. The expected
  // size is 16 header bytes and 23 of message, 39 in all.
  ASSERT_EQ(r.stdOut.size(), 16 + std::strlen("** ERROR reading input\n"));
  EXPECT_EQ(r.stdOut.substr(16), "** ERROR reading input\n");
}

// A pipe cannot take the header after the data.
TEST_F(Messages, AFifoCannotBeEncipheredIntoAPipe) {
  const std::string fifo = dir.at("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // kaltor's open waits for a writer; this one writes nothing and goes.
  std::thread writer([&] {
    // Opened on a second thread because kaltor() keeps this one busy until the run ends, while the
    // run's own open needs a writer to appear.
    const int fd = openFifoWriter(fifo);
    if (fd >= 0) close(fd);
  });
  const auto r = kaltor({"-e", "pw", fifo});
  writer.join();
  EXPECT_EQ(r.stdOut, "** ERROR, file '" + fifo + "' is not a regular file **\n");
  EXPECT_EQ(r.exitStatus, 1);
}

TEST_F(Messages, PassphraseIsGoneFromTheProcessListWhileTheRunWaitsForInput) {
  if (testsupport::underEmulator())
    KALTOR_SKIP(testsupport::Lack::kEmulator)
        << "under an emulator /proc/PID/cmdline shows the emulator's own copy of the "
           "arguments, not the one the program wipes";
  signal(SIGPIPE, SIG_IGN);  // should the run end early, fail below rather than die
  const std::string pass = "Sesame-Open-4711";
  // More than a Linux pipe holds by default (65536 bytes), so the write further down can complete
  // only while the child is reading.
  const std::string plain = randomString(300000, 5);
  const std::string enciphered = encipherToFile(pass, plain, "enc2");
  const std::string fifo = dir.at("fifo");
  const std::string out = dir.at("out");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const std::string binary = testsupport::kaltorBinary();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(binary.c_str(), binary.c_str(), "-d", pass.c_str(), fifo.c_str(), out.c_str(),
          static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves the test process's inherited exit handlers and
    // buffered output alone, and 127 fails the status check at the end.
    _exit(127);
  }
  const int writer = openFifoWriter(fifo);  // kaltor has its input open
  std::string cmdline;
  bool gone = false;
  // Polls for up to about 10 seconds (1000 tries, 10 ms apart), since the child may reach its open
  // before or after the wipe is visible here.
  for (int i = 0; i < 1000 && !gone; ++i) {
    cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    // An empty command line does not count as wiped: a process that has exited but is not yet
    // reaped shows one too.
    gone = cmdline.find(pass) == std::string::npos && !cmdline.empty();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int status = 0;
  // With WNOHANG, 0 means the child has not ended, so the command line above was that of a live
  // run.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run should still wait for its input";
  EXPECT_TRUE(gone) << cmdline;
  // Arguments in cmdline each end in a NUL. The 16-byte passphrase must read as 17 NULs, its own
  // bytes and its terminator, with "-d" before and the FIFO's name after it unmoved. The explicit
  // length 3 keeps the NUL after "-d".
  const std::string args = std::string("-d\0", 3) + std::string(pass.size() + 1, '\0') + fifo;
  EXPECT_NE(cmdline.find(args), std::string::npos);

  ASSERT_GE(writer, 0);
  EXPECT_EQ(write(writer, enciphered.data(), enciphered.size()),
            static_cast<ssize_t>(enciphered.size()));
  // Closing the last writer gives the child its end of input; the blocking waitpid below would
  // otherwise wait on a child that still waits for bytes.
  close(writer);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Compared inside EXPECT_TRUE, so a mismatch does not print 300000 random bytes.
  EXPECT_TRUE(readFile(out) == plain);
}

}  // namespace
