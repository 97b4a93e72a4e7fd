// SPDX-License-Identifier: MIT
#include "tool/run/bus_guard.h"

#include <cstring>

namespace kaltor {

thread_local sigjmp_buf* volatile tBusLanding = nullptr;

namespace {

// Read only by the handler, and written only while no guarded thread runs.
struct sigaction gPrevious;

// A fault of the touching instruction itself (a page the file no longer
// has), as the kernel reports it; a SIGBUS sent by kill, sigqueue or tgkill,
// or one reporting a memory error, is none.
bool isAccessFault(const siginfo_t* info) {
  return info->si_code == BUS_ADRALN || info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR;
}

void onBus(int, siginfo_t* info, void*) {
  sigjmp_buf* landing = tBusLanding;
  const bool fault = isAccessFault(info);
  if (landing != nullptr && fault) {
    tBusLanding = nullptr;
    siglongjmp(*landing, 1);
  }
  // One ignored stays so, the guard kept for a fault that may follow.
  if (!fault && (gPrevious.sa_flags & SA_SIGINFO) == 0 && gPrevious.sa_handler == SIG_IGN) return;
  // Given back to the action that was there before (the cleanup's, which
  // removes the temporary names and ends the process by the signal): a fault
  // happens again on return and meets it; a signal sent is sent again, held
  // until this handler returns.
  sigaction(SIGBUS, &gPrevious, nullptr);
  if (!fault) raise(SIGBUS);
}

}  // namespace

void installBusGuard(BusGuard* guard) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = onBus;
  sigemptyset(&action.sa_mask);
  // On the signal stack of a helper thread, as the cleanup's fault handler.
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  guard->installed = sigaction(SIGBUS, &action, &gPrevious) == 0;
}

void removeBusGuard(BusGuard* guard) {
  if (guard->installed) sigaction(SIGBUS, &gPrevious, nullptr);
  guard->installed = false;
}

}  // namespace kaltor
