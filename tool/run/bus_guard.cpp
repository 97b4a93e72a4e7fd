// SPDX-License-Identifier: MIT
#include "tool/run/bus_guard.h"

#include <cstring>

namespace kaltor {

thread_local sigjmp_buf* volatile tBusLanding = nullptr;

namespace {

// Read only by the handler, and written only while no guarded thread runs.
struct sigaction gPrevious;

void onBus(int) {
  sigjmp_buf* landing = tBusLanding;
  if (landing != nullptr) {
    tBusLanding = nullptr;
    siglongjmp(*landing, 1);
  }
  // Not a mapped file of the run's: the fault happens again on return, and
  // meets the action that was there before.
  sigaction(SIGBUS, &gPrevious, nullptr);
}

}  // namespace

void installBusGuard(BusGuard* guard) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onBus;
  sigemptyset(&action.sa_mask);
  // On the signal stack of a helper thread, as the cleanup's fault handler.
  action.sa_flags = SA_ONSTACK;
  guard->installed = sigaction(SIGBUS, &action, &gPrevious) == 0;
}

void removeBusGuard(BusGuard* guard) {
  if (guard->installed) sigaction(SIGBUS, &gPrevious, nullptr);
  guard->installed = false;
}

}  // namespace kaltor
