// SPDX-License-Identifier: MIT
// Ending a signal handler the way the signal would have ended the process
// without it, so that a caller sees the signal itself (a shell's `$?` of
// 128 + n, a loop that stops on ^C) rather than an exit status.
#pragma once

namespace kaltor {

// For a handler of `sig`: puts back its default action, unblocks it and raises
// it, all async-signal-safe. A terminating signal or a fault ends the process
// here; a stop signal returns once the process continues, with `sig` unblocked
// and at its default action.
void raiseWithDefaultAction(int sig);

}  // namespace kaltor
