// SPDX-License-Identifier: MIT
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

// Holds the cleanup signals from its construction to the end of its scope.
struct CleanupSignalsHeld {
  CleanupSignalsHeld() { holdCleanupSignals(&old); }
  ~CleanupSignalsHeld() { releaseCleanupSignals(&old); }
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

 private:
  sigset_t old;
};

// The most temporary names armed at once (a batch of many files).
inline constexpr int kMaxArmedNames = 4096;

// From now on, every catchable signal that would end the process (unless
// ignored when the process started) removes `name` in the directory `dirFd`
// first, with every other name armed, then ends the process by that signal,
// with its default action: a terminating one (SIGTERM, SIGINT, SIGHUP, ...) as
// a fault (SIGSEGV, a stack overflow included, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP, SIGSYS). Call with the signals held. `name` is copied; an
// empty name (an unnamed file) removes nothing. Returns false, arming
// nothing, when kMaxArmedNames names are armed already.
bool armTempCleanup(int dirFd, const char* name);

// Forgets the temporary name `name` in `dirFd`; once none is left, the
// signals act as by default again (the actions the handlers replaced; a
// signal ignored at start was never caught). Call with the signals held.
void disarmTempName(int dirFd, const char* name);

// Forgets every temporary name. Call with the signals held.
void disarmTempCleanup();

// From now on, a signal that ends the process (as armTempCleanup says) first
// erases the terminal line on standard error while `*shown` is set, so that a
// progress line does not stay on the screen after ^C. `shown` stays valid
// for the rest of the process.
void eraseLineOnSignal(const volatile sig_atomic_t* shown);

// Ignores SIGPIPE and SIGXFSZ for the rest of the process, so that a write to a
// closed pipe or past the file-size limit fails (EPIPE, EFBIG) and is reported
// as a write error rather than ending the process with a name left behind.
void ignoreWriteSignals();

}  // namespace kaltor
