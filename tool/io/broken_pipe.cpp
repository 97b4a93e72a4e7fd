// SPDX-License-Identifier: MIT
#include "tool/io/broken_pipe.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "tool/io/default_signal.h"

namespace kaltor {

namespace {

bool gIgnoredAtStart = false;

}  // namespace

void notePipeActionAtStart() {
  struct sigaction now {};
  gIgnoredAtStart = sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

bool endsByBrokenPipe(int writeError) { return !gIgnoredAtStart && writeError == EPIPE; }

void endByBrokenPipe() {
  raiseWithDefaultAction(SIGPIPE);
  // Blocked or caught elsewhere, which this process never does: the status
  // the shell would have shown.
  _exit(128 + SIGPIPE);
}

}  // namespace kaltor
