// SPDX-License-Identifier: MIT
// The signal mask a helper thread starts with: every signal the process may be
// sent is left to the main thread, whose handlers (temp_cleanup.h) clean up as
// in a one-thread run; the faults, which the kernel sends to the thread that
// caused them, stay unblocked.
#pragma once

#include <signal.h>

namespace kaltor {

// Blocks every signal but SIGSEGV, SIGBUS, SIGILL and SIGFPE in the calling
// thread, saving its mask in `old`: threads created meanwhile inherit the mask.
void holdSignalsForThreads(sigset_t* old);

// Gives the calling thread its mask `old` back.
void releaseSignalsForThreads(const sigset_t* old);

// Holds them from its construction to the end of its scope.
struct ThreadSignalsHeld {
  ThreadSignalsHeld() { holdSignalsForThreads(&old); }
  ~ThreadSignalsHeld() { releaseSignalsForThreads(&old); }
  ThreadSignalsHeld(const ThreadSignalsHeld&) = delete;
  ThreadSignalsHeld& operator=(const ThreadSignalsHeld&) = delete;

 private:
  sigset_t old;
};

}  // namespace kaltor
