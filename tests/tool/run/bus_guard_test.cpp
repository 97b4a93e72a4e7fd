// SPDX-License-Identifier: MIT
// The SIGBUS guard of mapped runs: a fault on a mapped file that was cut
// lands where the touching thread set its landing, on any thread; a fault
// elsewhere, and a SIGBUS sent from outside even under a landing, meets the
// action that was there before the guard.
#include "tool/run/bus_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/scratch_dir.h"
#include "tool/output/temp_cleanup.h"

namespace {

using testsupport::ScratchDir;

// A mapping of two pages of a file that is then cut to nothing: touching it
// faults with SIGBUS.
struct CutMapping {
  explicit CutMapping(const ScratchDir& dir) {
    const std::string name = dir.at("cut");
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bytes = static_cast<std::size_t>(2 * sysconf(_SC_PAGESIZE));
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) return;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return;
    at = static_cast<volatile std::uint8_t*>(p);
    at[0] = 1;  // there while the file is whole
    if (ftruncate(fd, 0) != 0) at = nullptr;
  }
  ~CutMapping() {
    if (at != nullptr) munmap(const_cast<std::uint8_t*>(at), bytes);
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  std::size_t bytes = 0;
  volatile std::uint8_t* at = nullptr;
};

// Touches `m` under a landing on the calling thread; true when it landed.
bool landsOnTouch(const CutMapping& m) {
  sigjmp_buf landing;
  if (sigsetjmp(landing, 1) != 0) return true;
  kaltor::setBusLanding(&landing);
  m.at[1] = 2;
  kaltor::clearBusLanding();
  return false;
}

TEST(BusGuard, AFaultLandsOnTheThreadThatTouched) {
  ScratchDir dir;
  const CutMapping m(dir);
  ASSERT_NE(m.at, nullptr);
  kaltor::BusGuard guard;
  kaltor::installBusGuard(&guard);
  EXPECT_TRUE(landsOnTouch(m));
  bool landedThere = false;
  std::thread other([&] { landedThere = landsOnTouch(m); });
  other.join();
  EXPECT_TRUE(landedThere);
  // Landing clears it: a second fault needs a landing of its own.
  EXPECT_EQ(kaltor::tBusLanding, nullptr);
  EXPECT_TRUE(landsOnTouch(m));
  kaltor::removeBusGuard(&guard);
}

void exitFortyTwo(int) { _exit(42); }

// Without a landing the fault goes to what was there: the default action, or
// the handler installed before (the cleanup's, in the tool).
TEST(BusGuardDeathTest, AFaultWithoutLandingMeetsThePreviousAction) {
  ScratchDir dir;
  const CutMapping m(dir);
  ASSERT_NE(m.at, nullptr);
  // Set first: a sanitizer's own handler may stand there instead.
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, SIG_DFL);
        kaltor::BusGuard guard;
        kaltor::installBusGuard(&guard);
        m.at[1] = 2;
        _exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, exitFortyTwo);
        kaltor::BusGuard guard;
        kaltor::installBusGuard(&guard);
        m.at[1] = 2;
        _exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

// The ways a SIGBUS is sent rather than faulted, each with its si_code.
struct Sender {
  const char* name;
  void (*send)();
};
const Sender kSenders[] = {
    {"kill", [] { kill(getpid(), SIGBUS); }},                             // SI_USER
    {"sigqueue", [] { sigqueue(getpid(), SIGBUS, sigval{0}); }},          // SI_QUEUE
    {"tgkill", [] { syscall(SYS_tgkill, getpid(), gettid(), SIGBUS); }},  // SI_TKILL
    {"pthread_kill", [] { pthread_kill(pthread_self(), SIGBUS); }},       // SI_TKILL
};

// Sends SIGBUS by `sender` with a landing set, under the guard; exits 3 if
// it landed there as a fault would, 0 if it went on.
void sendUnderLanding(const Sender& sender) {
  kaltor::BusGuard guard;
  kaltor::installBusGuard(&guard);
  sigjmp_buf landing;
  if (sigsetjmp(landing, 1) != 0) _exit(3);
  kaltor::setBusLanding(&landing);
  sender.send();
  kaltor::clearBusLanding();
  kaltor::removeBusGuard(&guard);
  _exit(0);
}

// A SIGBUS from another process is no fault of a mapped file: it ends the
// process by the signal, or meets the handler that was there, even while a
// thread has its landing set.
TEST(BusGuardDeathTest, ASentSignalMeetsThePreviousActionEvenUnderALanding) {
  for (const Sender& sender : kSenders) {
    SCOPED_TRACE(sender.name);
    EXPECT_EXIT(
        {
          std::signal(SIGBUS, SIG_DFL);
          sendUnderLanding(sender);
        },
        ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(
        {
          std::signal(SIGBUS, exitFortyTwo);
          sendUnderLanding(sender);
        },
        ::testing::ExitedWithCode(42), "");
  }
}

// One the process ignored is ignored, and the guard stays for a fault.
TEST(BusGuardDeathTest, ASentSignalIgnoredLeavesTheGuardInPlace) {
  ScratchDir dir;
  const CutMapping m(dir);
  ASSERT_NE(m.at, nullptr);
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, SIG_IGN);
        kaltor::BusGuard guard;
        kaltor::installBusGuard(&guard);
        sigjmp_buf landing;
        if (sigsetjmp(landing, 1) != 0) _exit(3);
        kaltor::setBusLanding(&landing);
        kill(getpid(), SIGBUS);
        kaltor::clearBusLanding();
        _exit(landsOnTouch(m) ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// In the tool the action before the guard is the cleanup's: a SIGBUS sent
// in the guarded window removes the temporary name, then ends the process by
// the signal.
TEST(BusGuardDeathTest, ASentSignalRemovesTheTemporaryNameAndEndsByIt) {
  ScratchDir dir;
  testsupport::writeFile(dir.at(".out.temp"), "part of a run");
  const int dirFd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, SIG_DFL);
        {
          const kaltor::CleanupSignalsHeld held;
          if (!kaltor::armTempCleanup(dirFd, ".out.temp")) _exit(5);
        }
        sendUnderLanding(kSenders[0]);
      },
      ::testing::KilledBySignal(SIGBUS), "");
  close(dirFd);
  struct stat st;
  EXPECT_NE(stat(dir.at(".out.temp").c_str(), &st), 0);
}

}  // namespace
