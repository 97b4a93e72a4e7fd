// SPDX-License-Identifier: MIT
// A stream run whose stop descriptor (an eventfd, made through the file seam)
// cannot be had: it goes on one thread, so that a write error still ends it at
// once instead of leaving a reader blocked on the pipe until its writer ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/fake_fs.h"
#include "tool/command_line.h"
#include "tool/run/threads.h"

namespace {

using testsupport::FakeFs;
using testsupport::FakeOp;

TEST(StopDescriptor, WithoutOneAWriteErrorEndsTheRunAtOnce) {
  FakeFs fs;
  fs.failAlways(FakeOp::eventfd, EMFILE);
  fs.writeFailsBeyond = 100000;  // inside the first chunk
  kaltor::pinThreads(2);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // Room for more than two chunks, all written at once; the writing end then
  // stays open, so a reader that reads on waits for ever.
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 1024 * 1024), 1024 * 1024);
  const std::string some = testsupport::randomString(600000, 31);
  ASSERT_EQ(write(fds[1], some.data(), some.size()), static_cast<ssize_t>(some.size()));

  std::vector<std::string> args = {"kaltor", "-e", "pw", "/dev/fd/" + std::to_string(fds[0]),
                                   "/out"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The run stays on this thread (its signal handling is the main thread's);
  // a watchdog ends the pipe after 10 s, which lets a run that waits on it
  // finish, so that the test ends either way.
  std::atomic<bool> finished{false};
  std::atomic<bool> timedOut{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !finished; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!finished) {
      timedOut = true;
      close(fds[1]);
    }
  });
  testing::internal::CaptureStdout();
  const int status =
      kaltor::runCommandLine(static_cast<int>(args.size()), argv.data(), FakeFs::ops());
  const std::string printed = testing::internal::GetCapturedStdout();
  finished = true;
  watchdog.join();
  if (!timedOut) close(fds[1]);
  close(fds[0]);
  kaltor::pinThreads(0);

  EXPECT_FALSE(timedOut) << "the run waited for the input pipe to end";
  EXPECT_EQ(fs.calls(FakeOp::eventfd), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(printed, "** ERROR writing data\n");
  EXPECT_EQ(fs.names("/"), std::vector<std::string>{});
}

}  // namespace
