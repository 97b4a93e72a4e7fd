// SPDX-License-Identifier: MIT
#include "tool/output/temp_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "tool/io/default_signal.h"

namespace kaltor {

namespace {

// The handler may only look at static storage, so the names are copied here
// while they exist: one for each output of a batch of many files at once.
// Changed only with the signals held.
char gTempNames[kMaxArmedNames][NAME_MAX + 1];
int gTempDirs[kMaxArmedNames];
volatile sig_atomic_t gTempCount = 0;

// Every signal whose default action ends the process and that can be caught,
// the real-time ones too (added at run time: SIGRTMIN is not a constant).
// SIGPIPE and SIGXFSZ are ignored instead (ignoreWriteSignals).
const int kTerminating[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                            SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
// Faults: a crash removes the name too.
const int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kMaxSignals = 65;
bool gHandlersInstalled = false;

// A stack overflow is a SIGSEGV with no stack left for its handler.
alignas(16) char gAlternateStack[64 * 1024];

// A flag set while a line is shown on standard error, which the handler
// erases (eraseLineOnSignal); null until then.
const volatile sig_atomic_t* gLineShown = nullptr;

// Once installed the handlers stay (putting some fifty actions back after each
// run would cost more system calls than the run); while nothing is armed
// they act as the default action, which is what every one of them replaced.
// After the removal the signal ends the process as it would have without the
// handler, so that a caller sees it (a shell's loop stops on ^C, `$?` is
// 128 + n) and a fault still shows as one.
void removeTempAndEnd(int sig) {
  for (int i = 0; i < gTempCount; ++i) unlinkat(gTempDirs[i], gTempNames[i], 0);
  if (gLineShown != nullptr && *gLineShown != 0) (void)write(2, "\r\033[K", 4);
  raiseWithDefaultAction(sig);
}

sigset_t caughtSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kTerminating) sigaddset(&set, sig);
  for (int sig : kFaults) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < kMaxSignals; ++sig) sigaddset(&set, sig);
  return set;
}

// A signal the user started us with ignored (nohup) stays ignored.
void installHandlers() {
  if (gHandlersInstalled) return;
  stack_t alternate;
  std::memset(&alternate, 0, sizeof alternate);
  alternate.ss_sp = gAlternateStack;
  alternate.ss_size = sizeof gAlternateStack;
  (void)sigaltstack(&alternate, nullptr);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removeTempAndEnd;
  action.sa_mask = caughtSet();
  action.sa_flags = SA_ONSTACK;
  for (int sig = 1; sig < kMaxSignals; ++sig) {
    if (sigismember(&action.sa_mask, sig) != 1) continue;
    struct sigaction previous;
    if (sigaction(sig, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      sigaction(sig, &previous, nullptr);
    }
  }
  gHandlersInstalled = true;
}

}  // namespace

void holdCleanupSignals(sigset_t* old) {
  const sigset_t set = caughtSet();
  sigprocmask(SIG_BLOCK, &set, old);
}

void releaseCleanupSignals(const sigset_t* old) { sigprocmask(SIG_SETMASK, old, nullptr); }

bool armTempCleanup(int dirFd, const char* name) {
  installHandlers();
  if (name[0] == '\0') return true;
  const int at = gTempCount;
  if (at == kMaxArmedNames) return false;
  std::strncpy(gTempNames[at], name, NAME_MAX);
  gTempNames[at][NAME_MAX] = '\0';
  gTempDirs[at] = dirFd;
  gTempCount = at + 1;
  return true;
}

void disarmTempName(int dirFd, const char* name) {
  const int count = gTempCount;
  for (int i = 0; i < count; ++i) {
    if (gTempDirs[i] != dirFd || std::strcmp(gTempNames[i], name) != 0) continue;
    // The last entry takes its place; the count drops after, so that the
    // handler never reads a half-copied entry (the signals are held anyway).
    if (i != count - 1) {
      std::memcpy(gTempNames[i], gTempNames[count - 1], sizeof gTempNames[i]);
      gTempDirs[i] = gTempDirs[count - 1];
    }
    gTempCount = count - 1;
    break;
  }
}

void disarmTempCleanup() { gTempCount = 0; }

void eraseLineOnSignal(const volatile sig_atomic_t* shown) {
  gLineShown = shown;
  installHandlers();
}

void ignoreWriteSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace kaltor
