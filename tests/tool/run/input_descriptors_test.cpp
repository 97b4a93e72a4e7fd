// SPDX-License-Identifier: MIT
// Every kind of descriptor as the input, for the data and for the passphrase
// line, at one thread and at two: the same result at every count, and no run
// that waits for ever. A pipe read in non-blocking mode is waited on; a
// descriptor open only for writing ends the run at once with the read error
// (for the data) or a message of its own (for the passphrase).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::exists;
using testsupport::readFile;
using testsupport::writeFile;

enum class Reads { kEncipheredData, kDecipheredData, kPassphrase };
enum class Descriptor { kPipe, kNonBlockingPipe, kPipeWriteEnd, kWriteOnlyDevNull };
using DescriptorCase = std::tuple<Reads, Descriptor, int>;  // and KALTOR_THREADS

std::string caseName(const testing::TestParamInfo<DescriptorCase>& info) {
  const char* reads[] = {"EncipheredData", "DecipheredData", "Passphrase"};
  const char* fds[] = {"Pipe", "NonBlockingPipe", "PipeWriteEnd", "WriteOnlyDevNull"};
  return std::string(reads[static_cast<int>(std::get<0>(info.param))]) + "From" +
         fds[static_cast<int>(std::get<1>(info.param))] + "Threads" +
         std::to_string(std::get<2>(info.param));
}

// Large enough to go through the pipeline when deciphering with two workers
// (4 MiB and more), with a short last block.
const std::string& plain() {
  static const std::string bytes = testsupport::randomString(4 * 1024 * 1024 + 21, 2121);
  return bytes;
}

class InputDescriptors : public ::testing::TestWithParam<DescriptorCase> {
 protected:
  void SetUp() override {
    writeFile(dir.at("plain"), plain());
    const auto r = testsupport::runKaltor({"-e", "pw", dir.at("plain"), dir.at("enc")});
    ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
    // A writer past a run that ended early must get EPIPE, not the signal.
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override { signal(SIGPIPE, SIG_DFL); }

  testsupport::ScratchDir dir;
};

// Writes `bytes` to `fd` after a pause, so that the run finds the pipe empty
// first, then closes it; stops at the first failed write.
void writeLate(int fd, std::string bytes) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  close(fd);
}

TEST_P(InputDescriptors, SameResultAtEveryThreadCount) {
  const auto [reads, descriptor, threads] = GetParam();
  std::vector<std::string> args;
  std::string fed;  // what a readable descriptor carries
  switch (reads) {
    case Reads::kEncipheredData:
      args = {"-e", "pw", "/dev/stdin", "out"};
      fed = plain();
      break;
    case Reads::kDecipheredData:
      args = {"-d", "pw", "/dev/stdin", "out"};
      fed = readFile(dir.at("enc"));
      break;
    case Reads::kPassphrase:
      args = {"--decipher", "enc", "out"};
      fed = "pw\n";
      break;
  }

  int fds[2] = {-1, -1};
  int input = -1;
  std::thread writer;
  if (descriptor == Descriptor::kWriteOnlyDevNull) {
    input = open("/dev/null", O_WRONLY | O_CLOEXEC);
  } else {
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    if (descriptor == Descriptor::kPipeWriteEnd) {
      input = fds[1];  // its reading end stays open here, never read
    } else {
      input = fds[0];
      if (descriptor == Descriptor::kNonBlockingPipe) {
        ASSERT_EQ(fcntl(input, F_SETFL, O_NONBLOCK), 0);
      }
      writer = std::thread(writeLate, fds[1], fed);
    }
  }
  ASSERT_GE(input, 0);

  testsupport::ProcessOptions options;
  options.seconds = 20;  // a run that would hang is killed and reported
  options.stdinFd = input;
  options.cwd = dir.path;
  options.env = {"KALTOR_THREADS=" + std::to_string(threads)};
  const testsupport::ProcessResult r = testsupport::runKaltor(args, options);
  // Closed before the writer is waited for: a run that ended early leaves it
  // to fail with EPIPE rather than block on a full pipe.
  close(input);
  if (writer.joinable()) writer.join();
  if (descriptor == Descriptor::kPipeWriteEnd) close(fds[0]);

  EXPECT_FALSE(r.timedOut) << "the run did not end within " << options.seconds << " s";
  const bool readable =
      descriptor == Descriptor::kPipe || descriptor == Descriptor::kNonBlockingPipe;
  if (readable) {
    EXPECT_EQ(r.exitStatus, 0) << r.stdOut;
    EXPECT_EQ(r.stdOut, "");
    std::string back;
    if (reads == Reads::kEncipheredData) {
      ASSERT_EQ(testsupport::runKaltor({"-d", "pw", dir.at("out"), dir.at("back")}).exitStatus, 0);
      back = readFile(dir.at("back"));
    } else {
      back = readFile(dir.at("out"));
    }
    EXPECT_TRUE(back == plain()) << "the output does not give the plaintext back";
  } else {
    EXPECT_EQ(r.exitStatus, 1);
    // The passphrase is the long forms', whose messages go to standard error.
    if (reads == Reads::kPassphrase) {
      EXPECT_EQ(r.stdOut, "");
      EXPECT_EQ(r.stdErr, "kaltor: passphrase descriptor 0 cannot be read\n");
    } else {
      EXPECT_EQ(r.stdOut, "** ERROR reading input\n");
    }
    EXPECT_FALSE(exists(dir.at("out")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InputDescriptors,
    ::testing::Combine(::testing::Values(Reads::kEncipheredData, Reads::kDecipheredData,
                                         Reads::kPassphrase),
                       ::testing::Values(Descriptor::kPipe, Descriptor::kNonBlockingPipe,
                                         Descriptor::kPipeWriteEnd, Descriptor::kWriteOnlyDevNull),
                       ::testing::Values(1, 2)),
    caseName);

}  // namespace
