// SPDX-License-Identifier: MIT
#include "tool/start/process_guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace kaltor {

void guardProcess() {
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // With the hard limit zero too, an unprivileged process cannot raise the soft one again.
  const rlimit none{0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
}

}  // namespace kaltor
