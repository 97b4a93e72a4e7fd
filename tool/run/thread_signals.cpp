// SPDX-License-Identifier: MIT
#include "tool/run/thread_signals.h"

#include <pthread.h>

#include <initializer_list>

namespace kaltor {

// Swaps the calling thread's mask around thread creation; the release sets the saved mask whole,
// so signals blocked before the hold stay blocked.
void holdSignalsForThreads(sigset_t* old) {
  sigset_t blocked;
  sigfillset(&blocked);
  for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_BLOCK, &blocked, old);
}

void releaseSignalsForThreads(const sigset_t* old) { pthread_sigmask(SIG_SETMASK, old, nullptr); }

}  // namespace kaltor
