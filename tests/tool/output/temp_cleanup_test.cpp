// SPDX-License-Identifier: MIT
// The removal of a named temporary file by every signal that would end the
// process, in forked children: the name is gone afterwards, and the child ended
// by that signal, a fault as any other.
#include "tool/output/temp_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"

namespace {

using testsupport::entries;
using testsupport::inChild;
using testsupport::ScratchDir;
using Names = std::vector<std::string>;

// Makes ".out.tmp" in `dir` and arms its removal, as the output handling does.
bool armed(const ScratchDir& dir) {
  const int dirFd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  const int fd = openat(dirFd, ".out.tmp", O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (dirFd < 0 || fd < 0) return false;
  sigset_t old;
  kaltor::holdCleanupSignals(&old);
  kaltor::armTempCleanup(dirFd, ".out.tmp");
  kaltor::releaseCleanupSignals(&old);
  return true;
}

struct SignalCase {
  const char* name;
  int signal;  // 0: SIGRTMIN, -1: SIGRTMAX (not constants)
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

int signalOf(const SignalCase& c) {
  return c.signal == 0 ? SIGRTMIN : c.signal == -1 ? SIGRTMAX : c.signal;
}

// Every signal at its default before any test runs, as a process started from
// a login shell has them: the runner may have been started with some ignored,
// which the handlers would then leave ignored. Done once, in the parent, before
// a test of this process installs the handlers: a child that set a
// disposition itself would take back the handler an earlier test put there.
const bool kSignalsAtDefault = [] {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) signal(sig, SIG_DFL);
  }
  return true;
}();

class EverySignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EverySignal, RemovesTheNameAndEndsTheProcess) {
  const SignalCase& c = GetParam();
  const int sig = signalOf(c);
  if (c.signal == -1 && testsupport::underEmulator())
    KALTOR_SKIP(testsupport::Lack::kEmulator)
        << "qemu-user keeps the highest real-time signals for itself";
  ScratchDir dir;
  ASSERT_TRUE(kSignalsAtDefault);
  const int status = inChild([&] {
    if (!armed(dir)) return 2;
    raise(sig);
    return 3;  // not reached
  });
  EXPECT_EQ(status, 128 + sig);
  EXPECT_EQ(entries(dir.path), Names{});
}

INSTANTIATE_TEST_SUITE_P(Signals, EverySignal,
                         ::testing::Values(SignalCase{"HUP", SIGHUP}, SignalCase{"INT", SIGINT},
                                           SignalCase{"QUIT", SIGQUIT}, SignalCase{"USR1", SIGUSR1},
                                           SignalCase{"USR2", SIGUSR2}, SignalCase{"ALRM", SIGALRM},
                                           SignalCase{"TERM", SIGTERM}, SignalCase{"XCPU", SIGXCPU},
                                           SignalCase{"VTALRM", SIGVTALRM},
                                           SignalCase{"PROF", SIGPROF}, SignalCase{"PWR", SIGPWR},
                                           SignalCase{"RTMIN", 0}, SignalCase{"RTMAX", -1},
                                           SignalCase{"SEGV", SIGSEGV}, SignalCase{"BUS", SIGBUS},
                                           SignalCase{"ABRT", SIGABRT}, SignalCase{"FPE", SIGFPE},
                                           SignalCase{"SYS", SIGSYS}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A stack overflow: the handler runs on its own stack. (The depth test only
// keeps the compiler from calling the recursion endless; no stack gets there.)
volatile long gLimit = 1L << 40;
[[gnu::noinline]] int deeper(volatile char* previous, long depth) {
  volatile char frame[4096];
  frame[0] = previous[0];
  frame[1] = 0;
  if (depth > gLimit) return 0;
  return deeper(frame, depth + 1) + frame[1];
}

TEST(TempCleanup, StackOverflowRemovesTheName) {
  ScratchDir dir;
  const int status = inChild([&] {
    if (!armed(dir)) return 2;
    volatile char start[1] = {0};
    return deeper(start, 0);
  });
  EXPECT_EQ(status, 128 + SIGSEGV);
  EXPECT_EQ(entries(dir.path), Names{});
}

TEST(TempCleanup, IgnoredAtStartStaysIgnoredAndDisarmingRestores) {
  ScratchDir dir;
  const int status = inChild([&] {
    signal(SIGHUP, SIG_IGN);
    signal(SIGUSR1, SIG_DFL);
    if (!armed(dir)) return 2;
    raise(SIGHUP);  // ignored: the run goes on
    sigset_t old;
    kaltor::holdCleanupSignals(&old);
    kaltor::disarmTempCleanup();
    kaltor::releaseCleanupSignals(&old);
    raise(SIGUSR1);  // its default again: ends the process, the name stays
    return 3;
  });
  EXPECT_EQ(status, 128 + SIGUSR1);
  EXPECT_EQ(entries(dir.path), Names{".out.tmp"});
}

// "t" and `i`; built by appending, where g++ 12 warns falsely about
// "t" + std::to_string(i).
std::string tempName(int i) {
  std::string name = "t";
  name += std::to_string(i);
  return name;
}

// Many outputs at once: every armed name goes, a disarmed one stays, and a
// name past the most that can be armed is refused rather than left unguarded.
TEST(TempCleanup, ASetOfNamesIsRemovedButTheOnesDisarmed) {
  struct Case {
    const char* name;
    int armed;  // names armed, "t0", "t1", ...
    std::vector<int> disarmed;
    Names left;
  };
  const std::vector<Case> cases = {
      {"three", 3, {}, {}},
      {"middle disarmed", 3, {1}, {"t1"}},
      {"first and last disarmed", 4, {0, 3}, {"t0", "t3"}},
      {"all disarmed", 2, {0, 1}, {"t0", "t1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const int status = inChild([&] {
      const int dirFd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
      sigset_t old;
      kaltor::holdCleanupSignals(&old);
      for (int i = 0; i < c.armed; ++i) {
        const std::string name = tempName(i);
        if (openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) < 0) return 2;
        if (!kaltor::armTempCleanup(dirFd, name.c_str())) return 4;
      }
      for (int i : c.disarmed) kaltor::disarmTempName(dirFd, tempName(i).c_str());
      kaltor::releaseCleanupSignals(&old);
      raise(SIGUSR2);
      return 3;
    });
    EXPECT_EQ(status, 128 + SIGUSR2);
    EXPECT_EQ(entries(dir.path), c.left);
  }
}

TEST(TempCleanup, NoMoreNamesThanItHoldsAreArmed) {
  ScratchDir dir;
  const int status = inChild([&] {
    const int dirFd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    sigset_t old;
    kaltor::holdCleanupSignals(&old);
    for (int i = 0; i < kaltor::kMaxArmedNames; ++i) {
      if (!kaltor::armTempCleanup(dirFd, "x")) return 2;
    }
    const bool refused = !kaltor::armTempCleanup(dirFd, "one too many");
    kaltor::disarmTempCleanup();
    kaltor::releaseCleanupSignals(&old);
    return refused ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
