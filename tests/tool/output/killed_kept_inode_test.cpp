// SPDX-License-Identifier: MIT
// An enciphering run into an output with two names, stopped under ptrace at a
// step of its commit and sent a signal there: SIGKILL leaves under both names
// what the copy had reached (the old content, the new part beyond the old
// length over it, or the new content), and nothing beside them; a catchable
// signal waits until the copy is whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/support/traced_run.h"

namespace {

using testsupport::entries;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;
using Names = std::vector<std::string>;

// Shorter than the new content, so that the commit writes a part beyond it.
const std::string kOld = "old content, which the commit overwrites in its own inode\n";

enum class Holds { old, newBeyondOld, fresh };

struct KeptKill {
  const char* name;
  long call;   // the system call the run is stopped at, on entry
  int nth;     // its how-manieth call
  int signal;  // sent there
  int status;  // the run's exit status, as waitExitStatus gives it
  Holds holds;
};
void PrintTo(const KeptKill& c, std::ostream* os) { *os << c.name; }

// True when the tracee `pid` is stopped at the entry of system call `call`.
bool enteringCall(pid_t pid, long call) {
  __ptrace_syscall_info info{};
  return ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 &&
         info.op == PTRACE_SYSCALL_INFO_ENTRY && static_cast<long>(info.entry.nr) == call;
}

class KilledKeptInode : public ::testing::TestWithParam<KeptKill> {
 protected:
  ScratchDir dir;
};

TEST_P(KilledKeptInode, BothNamesHoldWhatTheCopyReached) {
  const KeptKill& c = GetParam();
  if (testsupport::underEmulator())
    KALTOR_SKIP(testsupport::Lack::kEmulator) << "qemu-user has no ptrace";
  if (geteuid() != 0) {
    KALTOR_SKIP(testsupport::Lack::kPrivilege)
        << "the run makes itself undumpable, which keeps a plain user from tracing it";
  }
  // Three chunks and a piece, in one thread: the commit is the main thread's.
  writeFile(dir.at("plain"), testsupport::randomString(3 * 256 * 1024 + 100, 26));
  ASSERT_EQ(testsupport::runKaltor({"-e", "pw", dir.at("plain"), dir.at("ref")}).exitStatus, 0);
  const std::string fresh = readFile(dir.at("ref"));
  ASSERT_EQ(unlink(dir.at("ref").c_str()), 0);
  writeFile(dir.at("out"), kOld);
  ASSERT_EQ(link(dir.at("out").c_str(), dir.at("out.lnk").c_str()), 0);
  FILE* printed = std::tmpfile();
  ASSERT_NE(printed, nullptr);

  testsupport::Traced t =
      testsupport::startTraced({"-e", "pw", "plain", "out"}, dir.path, fileno(printed));
  ASSERT_GT(t.pid, 0);
  if (WIFEXITED(t.status) && WEXITSTATUS(t.status) == testsupport::kNoPtrace) {
    std::fclose(printed);
    KALTOR_SKIP(testsupport::Lack::kPrivilege) << "ptrace is not permitted here";
  }
  ASSERT_TRUE(WIFSTOPPED(t.status)) << "kaltor did not start under ptrace";
  int seen = 0;
  const bool stopped =
      testsupport::runUntil(&t, [&] { return enteringCall(t.pid, c.call) && ++seen == c.nth; });
  const int status = testsupport::signalAndRelease(&t, c.signal, stopped);
  std::fseek(printed, 0, SEEK_END);
  const long printedBytes = std::ftell(printed);
  std::fclose(printed);
  ASSERT_TRUE(stopped) << "the run ended before the step";

  EXPECT_EQ(status, c.status);
  EXPECT_EQ(printedBytes, 0);
  const std::string bytes = readFile(dir.at("out"));
  EXPECT_TRUE(bytes == readFile(dir.at("out.lnk"))) << "the two names came apart";
  ASSERT_GE(bytes.size(), kOld.size());
  switch (c.holds) {
    case Holds::old:
      EXPECT_EQ(bytes, kOld);
      break;
    case Holds::newBeyondOld:
      EXPECT_TRUE(bytes == kOld + fresh.substr(kOld.size())) << bytes.size() << " bytes";
      break;
    case Holds::fresh:
      // The header's filler is drawn afresh by each run: the data blocks tell.
      ASSERT_EQ(bytes.size(), fresh.size());
      EXPECT_TRUE(bytes.substr(16) == fresh.substr(16));
      break;
  }
  EXPECT_EQ(entries(dir.path), (Names{"out", "out.lnk", "plain"})) << "a temporary name was left";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledKeptInode,
    ::testing::Values(
        // The part beyond the old length is about to be written.
        KeptKill{"killBeforeAnyCopy", SYS_copy_file_range, 1, SIGKILL, 128 + SIGKILL, Holds::old},
        // It is written; the old bytes are about to be overwritten.
        KeptKill{"killBeforeTheOldBytes", SYS_copy_file_range, 2, SIGKILL, 128 + SIGKILL,
                 Holds::newBeyondOld},
        KeptKill{"killBeforeTheSync", SYS_fsync, 1, SIGKILL, 128 + SIGKILL, Holds::fresh},
        // Held while the copy goes on: it ends the run once the output is whole.
        KeptKill{"termWaitsForTheCopy", SYS_copy_file_range, 2, SIGTERM, 128 + SIGTERM,
                 Holds::fresh}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
