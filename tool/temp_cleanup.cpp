/*
 * Deletes one registered temporary file when a termination signal arrives, then ends the process.
 * Arming installs the handler and fills the static state it reads; disarming clears that state and
 * restores the saved actions. Callers block the signals around both, so the handler sees no
 * half-made change.
 */
#include "tool/temp_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace kaltor {

namespace {

// The handler may only look at static storage, so the name is copied here
// while it exists.
char gTempName[NAME_MAX + 1];
volatile sig_atomic_t gTempDir = -1;
volatile sig_atomic_t gTempArmed = 0;

const int kCaughtSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kCaughtCount = sizeof kCaughtSignals / sizeof kCaughtSignals[0];
struct sigaction gPreviousActions[kCaughtCount];
bool gHandlersInstalled = false;

void removeTempAndExit(int) {
  if (gTempArmed != 0) unlinkat(gTempDir, gTempName, 0);
  _exit(1);
}

sigset_t caughtSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCaughtSignals) sigaddset(&set, sig);
  return set;
}

// A signal the user started us with ignored (nohup) stays ignored.
void installHandlers() {
  // A second pass would save our own handler as the earlier action, and disarming would then
  // restore it.
  if (gHandlersInstalled) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removeTempAndExit;
  // Keeps a second caught signal from interrupting the handler between the unlink and the exit.
  action.sa_mask = caughtSet();
  for (int i = 0; i < kCaughtCount; ++i) {
    sigaction(kCaughtSignals[i], nullptr, &gPreviousActions[i]);
    if (gPreviousActions[i].sa_handler != SIG_IGN) {
      sigaction(kCaughtSignals[i], &action, nullptr);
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

void armTempCleanup(int dirFd, const char* name) {
  installHandlers();
  std::strncpy(gTempName, name, NAME_MAX);
  // strncpy adds no terminator when the name fills all NAME_MAX bytes.
  gTempName[NAME_MAX] = '\0';
  gTempDir = dirFd;
  gTempArmed = 1;
}

void disarmTempCleanup() {
  gTempArmed = 0;
  gTempName[0] = '\0';
  gTempDir = -1;
  if (!gHandlersInstalled) return;
  for (int i = 0; i < kCaughtCount; ++i)
    sigaction(kCaughtSignals[i], &gPreviousActions[i], nullptr);
  // Makes the next arming save the then current actions afresh.
  gHandlersInstalled = false;
}

}  // namespace kaltor
