// SPDX-License-Identifier: MIT
// Keeping the key and the plaintext out of reach of other processes.
#pragma once

namespace kaltor {

// Makes this process not dumpable, which also hands /proc/PID/mem, environ and
// ptrace to root only (even against the same user), and sets the core file
// size limit to zero, soft and hard, so that no core dump holds a key. The
// argument list in /proc/PID/cmdline stays readable to everyone; the
// passphrase argument is overwritten for that. Best effort: a refusal changes
// nothing else. For main, before anything else.
void guardProcess();

}  // namespace kaltor
