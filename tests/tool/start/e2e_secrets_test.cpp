// SPDX-License-Identifier: MIT
// What other processes can learn of a run while it waits, here for the open of
// a FIFO that no one writes: the passphrase argument is already overwritten in
// the process list, /proc/PID/mem is root's alone even against the same user,
// and no core file could be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fifo.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"

namespace {

// The whole of a /proc file; empty when it cannot be read.
std::string procFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> splitAtZeros(const std::string& s) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : s) {
    if (c == '\0') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

enum class Waiting { kInOpen, kEmulated, kNever };

// Waits until the exec'd kaltor `pid` sleeps in the open of a FIFO: the kernel
// names the wait in /proc/PID/wchan, which an undumpable process shows only to
// root; to other users it reads 0, and the process state is the sign instead.
Waiting waitInOpen(pid_t pid, const std::string& binary) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> args = splitAtZeros(procFile(pid, "cmdline"));
    if (!args.empty() && args[0] != binary) {
      // An emulator in front shows its own copy of the arguments, which the
      // program cannot overwrite.
      for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == binary) return Waiting::kEmulated;
      }
    }
    if (!args.empty() && args[0] == binary) {
      const std::string wchan = procFile(pid, "wchan");
      if (wchan == "wait_for_partner" || wchan == "fifo_open") return Waiting::kInOpen;
      if (wchan == "0" && procFile(pid, "status").find("State:\tS") != std::string::npos) {
        return Waiting::kInOpen;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Waiting::kNever;
}

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::underEmulator())
      KALTOR_SKIP(testsupport::Lack::kEmulator)
          << "runs under an emulator, whose own copy of the arguments and memory "
             "show in /proc instead of the program's";
    ASSERT_EQ(mkfifo(dir.at("F").c_str(), 0644), 0);
    chmod(dir.at("F").c_str(), 0644);
  }

  // Starts kaltor `args` in the scratch folder, as `nobody` when asked, with
  // the core file limit raised as far as it goes; the run waits for the FIFO.
  pid_t start(const std::vector<std::string>& args, bool asNobody, const std::string& binary) {
    const pid_t pid = fork();
    if (pid == 0) {
      rlimit core{};
      getrlimit(RLIMIT_CORE, &core);
      core.rlim_cur = core.rlim_max;
      setrlimit(RLIMIT_CORE, &core);
      if (asNobody && !testsupport::switchToNobody()) _exit(126);
      setenv("KALTOR_BINARY", binary.c_str(), 1);
      const int devNull = open("/dev/null", O_WRONLY);
      testsupport::execKaltor(args, dir.path, devNull);
    }
    return pid;
  }

  // Lets the waiting run go on: its FIFO opens and ends at once.
  int release(pid_t pid) {
    const int writer = testsupport::openFifoWriter(dir.at("F"));
    if (writer >= 0) close(writer);
    if (writer < 0) kill(pid, SIGKILL);
    return testsupport::waitExitStatus(pid);
  }

  testsupport::ScratchDir dir;
};

TEST_F(Secrets, PassphraseArgumentIsGoneBeforeAnInputOpenBlocks) {
  const std::string binary = testsupport::kaltorBinary();
  const pid_t pid = start({"-d", "SECRET", "F", "o"}, false, binary);
  const Waiting waiting = waitInOpen(pid, binary);
  const std::string cmdline = procFile(pid, "cmdline");
  const int status = release(pid);
  if (waiting == Waiting::kEmulated)
    KALTOR_SKIP(testsupport::Lack::kEmulator) << "runs under an emulator";
  ASSERT_EQ(waiting, Waiting::kInOpen);
  EXPECT_EQ(cmdline.find("SECRET"), std::string::npos) << "the passphrase shows";
  // Overwritten with zero bytes in place; the other arguments stay.
  EXPECT_EQ(cmdline,
            binary + std::string("\0-d\0", 4) + std::string(7, '\0') + std::string("F\0o\0", 4));
  EXPECT_EQ(status, 1);  // the FIFO held no header
}

TEST_F(Secrets, WaitingRunIsUndumpableAndHasNoCoreLimit) {
  // As root the run is made `nobody`'s, so that root owning /proc/PID/mem says
  // something.
  const bool asNobody = testsupport::canRunAsNobody();
  const std::string binary =
      asNobody ? testsupport::reachableKaltorBinary() : testsupport::kaltorBinary();
  const pid_t pid = start({"-d", "SECRET", "F"}, asNobody, binary);
  const Waiting waiting = waitInOpen(pid, binary);
  struct stat mem {};
  const int statted = stat(("/proc/" + std::to_string(pid) + "/mem").c_str(), &mem);
  const std::string limits = procFile(pid, "limits");
  const int status = release(pid);
  if (waiting == Waiting::kEmulated)
    KALTOR_SKIP(testsupport::Lack::kEmulator) << "runs under an emulator";
  ASSERT_EQ(waiting, Waiting::kInOpen);
  ASSERT_EQ(statted, 0);
  EXPECT_EQ(mem.st_uid, 0u) << "the run's own user (or anyone it runs as) could read its memory";
  const std::size_t line = limits.find("Max core file size");
  ASSERT_NE(line, std::string::npos) << limits;
  std::istringstream fields(limits.substr(line + std::string("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0");
  EXPECT_EQ(hard, "0");
  EXPECT_EQ(status, 1);
}

}  // namespace
