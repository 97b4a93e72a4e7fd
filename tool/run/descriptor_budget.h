// SPDX-License-Identifier: MIT
// The one budget of descriptors of a call over many files: everything it holds
// open at once (the outputs and folders waiting in the batch, the walk's
// folders, the file in hand) stays within the limit the call may raise its
// soft limit to, less what was open when it started.
#pragma once

namespace kaltor {

// Raises RLIMIT_NOFILE's soft limit towards `wanted` as far as the hard limit
// allows, and returns the descriptors the call may open on top of those open
// now, less `spare` (for a prompt's terminal, a message, the libraries): at
// least 0. With `forThreads`, and while the process is one thread, grows its
// descriptor table now to hold the whole budget: the kernel grows a table
// shared by threads only after an RCU grace period (about 20 ms here, each
// time it doubles), which made files side by side slower than one thread.
long takeDescriptorBudget(long wanted, long spare, bool forThreads);

// The descriptors open now below `below`, counted in one poll(2) over them
// (no /proc needed); `below` itself where no memory can be had for that.
long openDescriptors(long below);

}  // namespace kaltor
