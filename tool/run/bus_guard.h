// SPDX-License-Identifier: MIT
// A SIGBUS on a mapped file, turned into an error of the thread that touched
// it. A shared mapping of a file faults with SIGBUS where the file has no page
// to give: a full tmpfs behind the output, or an input cut short by another
// process after it was mapped. MADV_POPULATE_READ and _WRITE report most of
// these as errors first, but qemu-user ignores them, and a cut after them
// still faults.
#pragma once

#include <setjmp.h>
#include <signal.h>

#include <atomic>

namespace kaltor {

// Where a SIGBUS on the calling thread lands while it is set: the handler
// jumps there with siglongjmp(value 1). Null elsewhere. Volatile, and set and
// cleared through the two functions below: a compiler may otherwise drop a
// store that nothing but the handler reads, or move the guarded accesses
// out from between the two.
extern thread_local sigjmp_buf* volatile tBusLanding;

// Sets the calling thread's landing before the accesses it guards.
inline void setBusLanding(sigjmp_buf* landing) {
  tBusLanding = landing;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Clears it after them.
inline void clearBusLanding() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tBusLanding = nullptr;
}

struct BusGuard {
  bool installed;  // the handler is in place, the action it replaced kept
};

// Installs the process's SIGBUS handler: a fault of an access (si_code) on a
// thread whose landing is set jumps there; any other SIGBUS is given back to
// the action it replaced, by putting that action back and letting the
// faulting instruction run again, or, for one sent by kill, sigqueue or
// tgkill, by sending it again (one the replaced action ignores is ignored,
// the handler kept). Call before the threads that may fault start.
void installBusGuard(BusGuard* guard);

// Puts the replaced action back, once the threads that could fault are done.
void removeBusGuard(BusGuard* guard);

}  // namespace kaltor
