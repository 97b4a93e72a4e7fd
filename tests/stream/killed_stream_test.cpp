// A stream run killed while it waits for more input (a user's ^C while tar is
// still writing): the old output whole or no new name, and no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/killed_run.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::KillCase;

class KilledStream : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledStream, LeavesTheOldOutputOrNoName) {
  const KillCase& c = GetParam();
  testsupport::ScratchDir dir;
  const std::string old = "old content";
  if (c.outputExists) testsupport::writeFile(dir.at("out"), old);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFD, FD_CLOEXEC), 0);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    testsupport::execKaltor({"-e", "pw", "/dev/fd/" + std::to_string(fds[0]), "out"}, dir.path,
                            devNull);
  }
  close(fds[0]);
  close(devNull);
  // More than two chunks, so that some are enciphered and written before the
  // run waits for the rest, which never comes.
  const std::string some = testsupport::randomString(600000, 9);
  ASSERT_EQ(write(fds[1], some.data(), some.size()), static_cast<ssize_t>(some.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int asleep = 0;
  while (asleep < 3 && std::chrono::steady_clock::now() < deadline) {
    asleep = testsupport::sleeping(pid) ? asleep + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(asleep, 3) << "the run did not come to wait for input";
  kill(pid, c.signal);
  const int status = testsupport::waitExitStatus(pid);
  close(fds[1]);
  testsupport::expectKilledRunLeftOutput(c, status, dir, old, {});
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledStream,
                         ::testing::Values(KillCase{"killOverOldOutput", SIGKILL, true},
                                           KillCase{"killToNewName", SIGKILL, false},
                                           KillCase{"termOverOldOutput", SIGTERM, true},
                                           KillCase{"intToNewName", SIGINT, false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
