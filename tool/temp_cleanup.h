// Removing a named temporary file when a signal ends the process before the
// file is put in place, so that a run stopped by a signal leaves no name behind.
#pragma once

#include <signal.h>

namespace kaltor {

// Blocks the signals whose handler removes the temporary file, saving the old
// mask in `old`; around every change to whether a temporary name exists, so
// that the handler never removes a name that is already gone, renamed or reused.
void holdCleanupSignals(sigset_t* old);
void releaseCleanupSignals(const sigset_t* old);

// From now on, SIGTERM, SIGINT and SIGHUP (unless ignored when the process
// started) remove `name` in the directory `dirFd` and end the process with
// status 1. Call with the signals held. `name` is copied.
void armTempCleanup(int dirFd, const char* name);

// Forgets the temporary name and gives the signals their earlier actions back.
// Call with the signals held.
void disarmTempCleanup();

}  // namespace kaltor
