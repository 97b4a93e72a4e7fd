// SPDX-License-Identifier: MIT
// The pipeline in the binary: the reader and the workers leave signals to the
// main thread; a failing write ends a run whose reader waits on a pipe. (Which
// counts KALTOR_THREADS takes, and that each writes the same bytes, is a row of
// the settings table.)
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/fifo.h"
#include "tests/support/skips.h"

namespace {

using testsupport::exists;
using testsupport::randomString;
using testsupport::readFile;
using testsupport::writeFile;

// Large enough for the pipeline (4 MiB and more), with a short last block.
constexpr std::size_t kLarge = 6 * 1024 * 1024 + 5;

class Threads : public tooltest::EndToEnd {
 protected:
  // Starts kaltor -d from the FIFO `fifo` into `out` with KALTOR_THREADS=`threads`,
  // its standard output into the file "printed"; writes the first `bytes` of
  // the enciphered file `enc` into the FIFO and keeps it open. Returns the pid.
  pid_t startOnFifo(const std::string& enc, std::size_t bytes, const std::string& out,
                    int threads) {
    const std::string fifo = dir.at("fifo");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int printed = open(dir.at("printed").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("KALTOR_THREADS", std::to_string(threads).c_str(), 1);
      unsetenv("KALTOR_CORE");
      testsupport::execKaltor({"-d", "pw", fifo, out}, dir.path, printed);
    }
    close(printed);
    fifoFd = testsupport::openFifoWriter(fifo);
    EXPECT_GE(fifoFd, 0);
    const std::string bytesSent = readFile(enc).substr(0, bytes);
    // The run may end before it took everything: a closed pipe is no failure here.
    signal(SIGPIPE, SIG_IGN);
    for (std::size_t at = 0; at < bytesSent.size();) {
      const ssize_t n = write(fifoFd, bytesSent.data() + at, bytesSent.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    return pid;
  }

  void TearDown() override {
    if (fifoFd >= 0) close(fifoFd);
    signal(SIGPIPE, SIG_DFL);
  }

  int fifoFd = -1;
};

// The exit status of `pid`, or -1 when it is still running after `seconds`.
int waitFor(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The thread ids of process `pid`.
std::vector<std::string> tasksOf(pid_t pid) {
  std::vector<std::string> tasks;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return tasks;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') tasks.emplace_back(e->d_name);
  }
  closedir(d);
  return tasks;
}

// The "SigBlk:" mask of a thread's status, as a number.
unsigned long long blockedSignals(pid_t pid, const std::string& task) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return ~0ULL;
}

// The old way, a reader blocked in read() on a pipe would keep the run from
// ending after the write failed, for as long as the writer of the pipe waits.
TEST_F(Threads, AFailedWriteEndsTheRunWhileItsPipeStaysOpen) {
  encipherToFile("pw", randomString(3 * kLarge, 32), "enc");
  const pid_t pid = startOnFifo(dir.at("enc"), 16 + 256 * 1024 + 4096, "/dev/full", 3);
  const int status = waitFor(pid, 10);
  if (status < 0) kill(pid, SIGKILL);
  ASSERT_EQ(status, 1);
  EXPECT_EQ(readFile(dir.at("printed")), "** ERROR writing data\n");
}

TEST_F(Threads, ReaderAndWorkersLeaveEverySignalButTheFaultsToTheMainThread) {
  if (testsupport::underEmulator())
    KALTOR_SKIP(testsupport::Lack::kEmulator)
        << "under an emulator the threads and signal masks in /proc are the emulator's";
  const std::string plain = randomString(3 * kLarge, 33);
  encipherToFile("pw", plain, "enc");
  const int workers = 3;
  const pid_t pid = startOnFifo(dir.at("enc"), 16 + 1024 * 1024 + 4096, dir.at("out"), workers);
  std::vector<std::string> tasks;
  for (int i = 0; i < 1000 && tasks.size() < workers + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tasks = tasksOf(pid);
  }
  ASSERT_EQ(tasks.size(), static_cast<std::size_t>(workers + 2));
  // Every signal but SIGILL, SIGBUS, SIGFPE and SIGSEGV, and but those no mask
  // holds (SIGKILL, SIGSTOP) and the C library's own (32 and 33).
  unsigned long long expected = 0;
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig != SIGILL && sig != SIGBUS && sig != SIGFPE && sig != SIGSEGV && sig != SIGKILL &&
        sig != SIGSTOP && sig != 32 && sig != 33) {
      expected |= 1ULL << (sig - 1);
    }
  }
  for (const std::string& task : tasks) {
    SCOPED_TRACE("thread " + task);
    if (task == std::to_string(pid)) {
      EXPECT_EQ(blockedSignals(pid, task), 0u);
    } else {
      EXPECT_EQ(blockedSignals(pid, task), expected);
    }
  }
  // The main thread takes SIGTERM as a one-thread run does: the run ends by
  // it, and nothing is left.
  kill(pid, SIGTERM);
  const int status = waitFor(pid, 10);
  if (status < 0) kill(pid, SIGKILL);
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_FALSE(exists(dir.at("out")));
  std::vector<std::string> left;
  DIR* d = opendir(dir.path.c_str());
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != "enc" && name != "fifo" && name != "printed" &&
        name != "plain.tmp") {
      left.push_back(name);
    }
  }
  closedir(d);
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
