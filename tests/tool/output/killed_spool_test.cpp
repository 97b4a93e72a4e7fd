// SPDX-License-Identifier: MIT
// A stream into a pipe killed while it waits for more input, its spool
// holding what was read so far: whatever the signal, nothing of the spool is
// left in TMPDIR and nothing reached the pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/killed_run.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

struct SpoolKill {
  const char* name;
  int signal;
};
void PrintTo(const SpoolKill& c, std::ostream* os) { *os << c.name; }

// The size of the file `pid` has open in `folder` (an unnamed one shows as
// "<folder>/#<inode> (deleted)", a named one that is removed as
// "<folder>/<name> (deleted)"); -1 while it has none there.
off_t spoolSize(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  off_t size = -1;
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(fds, ignored)) {
    char link[4096];
    const ssize_t n = readlink(e.path().c_str(), link, sizeof link);
    if (n <= 0 || std::string(link, static_cast<std::size_t>(n)).rfind(folder + "/", 0) != 0) {
      continue;
    }
    struct stat st;
    if (stat(e.path().c_str(), &st) == 0) size = st.st_size;
  }
  return size;
}

class KilledSpool : public ::testing::TestWithParam<SpoolKill> {};

TEST_P(KilledSpool, LeavesNothingInTmpdir) {
  const SpoolKill& c = GetParam();
  std::signal(SIGPIPE, SIG_IGN);  // a run that ended early fails the write below
  testsupport::ScratchDir dir;
  const std::string tmp = dir.at("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  int in[2];
  int out[2];
  int pw[2];
  // The child's ends stay open across exec; the test's own are closed there.
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(pw), 0);
  for (int fd : {in[1], out[0], pw[1]}) ASSERT_EQ(fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
  ASSERT_EQ(write(pw[1], "pw\n", 3), 3);
  close(pw[1]);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TMPDIR", tmp.c_str(), 1);
    testsupport::execKaltor({"--encipher", "--passphrase-fd", std::to_string(pw[0]),
                             "/dev/fd/" + std::to_string(in[0]), "/dev/stdout"},
                            dir.path, out[1]);
  }
  close(in[0]);
  close(out[1]);
  close(pw[0]);
  // More than two chunks, so that some are enciphered and spooled before the
  // run waits for the rest, which never comes.
  const std::string some = testsupport::randomString(600000, 9);
  ASSERT_EQ(write(in[1], some.data(), some.size()), static_cast<ssize_t>(some.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int asleep = 0;
  while (asleep < 3 && std::chrono::steady_clock::now() < deadline) {
    asleep = testsupport::sleeping(pid) ? asleep + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(asleep, 3) << "the run did not come to wait for input";
  // Only root sees the descriptors of the undumpable tool; under an emulator
  // they are the emulator's.
  if (testsupport::openFilesVisible(pid) && !testsupport::underEmulator()) {
    EXPECT_GE(spoolSize(pid, tmp), 2 * 256 * 1024) << "no spool of what was read";
  }
  kill(pid, c.signal);
  const int status = testsupport::waitExitStatus(pid);
  close(in[1]);
  // Nothing is held to clean up, so the run ends by the signal itself.
  EXPECT_EQ(status, 128 + c.signal);
  EXPECT_EQ(testsupport::entries(tmp), std::vector<std::string>{});
  char any;
  EXPECT_EQ(read(out[0], &any, 1), 0) << "bytes reached the pipe";
  close(out[0]);
}

std::vector<SpoolKill> signals() {
  std::vector<SpoolKill> list = {
      {"SIGKILL", SIGKILL}, {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},
      {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},
      {"SIGALRM", SIGALRM}, {"SIGTERM", SIGTERM},     {"SIGSTKFLT", SIGSTKFLT},
      {"SIGXCPU", SIGXCPU}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
      {"SIGIO", SIGIO},     {"SIGPWR", SIGPWR},       {"SIGRTMIN", SIGRTMIN},
  };
  return list;
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledSpool, ::testing::ValuesIn(signals()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
