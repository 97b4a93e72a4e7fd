// SPDX-License-Identifier: MIT
// A run of the kaltor binary held under ptrace, so that a test can stop it at
// a chosen point (a system call, a size its temporary file has reached) and
// send it a signal there.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace testsupport {

// The exit status of a child that could not be traced.
inline constexpr int kNoPtrace = 125;

struct Traced {
  pid_t pid = -1;
  int status = 0;  // of the last waitpid
};

// Starts kaltor under ptrace, stopped at its exec; standard output goes to
// `out`, standard error to `err` (the test's own when -1).
inline Traced startTraced(const std::vector<std::string>& args, const std::string& cwd, int out,
                          int err = -1) {
  Traced t;
  t.pid = fork();
  if (t.pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNoPtrace);
    if (err >= 0) dup2(err, 2);
    execKaltor(args, cwd, out);
  }
  waitpid(t.pid, &t.status, 0);
  if (WIFSTOPPED(t.status)) {
    ptrace(PTRACE_SETOPTIONS, t.pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  }
  return t;
}

// Runs the tracee from system call stop to system call stop until `stop`
// says it is there (it is asked at every stop); false if the run ends first.
template <typename Stop>
bool runUntil(Traced* t, Stop stop) {
  int pass = 0;  // a signal the tracee received, handed on
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, t->pid, nullptr, reinterpret_cast<void*>(pass)) != 0) return false;
    if (waitpid(t->pid, &t->status, 0) < 0 || !WIFSTOPPED(t->status)) return false;
    const int sig = WSTOPSIG(t->status);
    pass = sig == (SIGTRAP | 0x80) || sig == SIGTRAP ? 0 : sig;
    if (pass == 0 && stop()) return true;
  }
}

// True when the tracee `pid`, stopped by runUntil, is at the entry of the
// system call `nr` with `value` as its argument `arg` (0-based).
inline bool atSyscallEntry(pid_t pid, long nr, int arg, unsigned long long value) {
  __ptrace_syscall_info info{};
  if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
  return info.op == PTRACE_SYSCALL_INFO_ENTRY && static_cast<long>(info.entry.nr) == nr &&
         info.entry.args[arg] == value;
}

// Sends `signal` to the tracee stopped by runUntil (`held`) and lets it go;
// returns its exit status as waitExitStatus gives it.
inline int signalAndRelease(Traced* t, int signal, bool held) {
  kill(t->pid, signal);
  if (held) ptrace(PTRACE_DETACH, t->pid, nullptr, nullptr);
  int status = t->status;
  while (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    if (waitpid(t->pid, &status, 0) < 0) break;
    if (WIFSTOPPED(status)) ptrace(PTRACE_DETACH, t->pid, nullptr, nullptr);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testsupport
