// SPDX-License-Identifier: MIT
#include "tool/io/default_signal.h"

#include <signal.h>

#include <cstring>

namespace kaltor {

void raiseWithDefaultAction(int sig) {
  struct sigaction standard;
  std::memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigaction(sig, &standard, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  // Delivered at once, before the handler returns; a fault's instruction,
  // should it come back, meets the default action too.
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

}  // namespace kaltor
