// SPDX-License-Identifier: MIT
#include "tool/start/terminal_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tool/io/default_signal.h"
#include "tool/io/file_ops.h"

namespace kaltor {

namespace {

// The signals whose default action ends or stops the process, SIGKILL and
// SIGSTOP aside (they cannot be caught).
constexpr int kSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGALRM,
                            SIGUSR1, SIGUSR2,   SIGPIPE, SIGXCPU, SIGXFSZ,
                            SIGPROF, SIGVTALRM, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Read by the signal handler: set before the handler is installed, and left
// alone until it is removed.
int ttyFd = -1;
int promptFd = -1;  // where the prompts go: ttyFd, or the terminal opened again for writing
termios echoing;
termios quiet;
struct sigaction handler;
struct sigaction before[kSignalCount];

bool stops(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

void onSignal(int sig) {
  const int savedErrno = errno;
  // Every signal of the list is blocked here, so a background process group
  // may still set the terminal instead of being stopped for it.
  tcsetattr(ttyFd, TCSANOW, &echoing);
  raiseWithDefaultAction(sig);
  // A terminating signal never gets here; a stop signal does once the process
  // continues, and the prompt goes on without echo.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(sig, &handler, nullptr);
  if (stops(sig)) tcsetattr(ttyFd, TCSANOW, &quiet);
  errno = savedErrno;
}

// The terminal `fd` opened again for writing, for the prompts of a terminal
// handed over read-only; -1 when it cannot be.
int openForPrompts(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return fd;
  const char* name = ttyname(fd);
  return name == nullptr ? -1 : open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

bool beginOn(int fd) {
  if (tcgetattr(fd, &echoing) != 0) {
    close(fd);
    return false;
  }
  quiet = echoing;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  ttyFd = fd;
  promptFd = openForPrompts(fd);

  std::memset(&handler, 0, sizeof handler);
  handler.sa_handler = onSignal;
  handler.sa_flags = SA_RESTART;
  sigemptyset(&handler.sa_mask);
  for (int sig : kSignals) sigaddset(&handler.sa_mask, sig);
  for (int i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], nullptr, &before[i]);
    // An ignored signal stays ignored, as the caller of the tool asked.
    if (before[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &handler, nullptr);
  }
  // Whatever was typed before the prompt was typed with echo on.
  tcsetattr(fd, TCSAFLUSH, &quiet);
  return true;
}

}  // namespace

bool beginPrompting() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return fd >= 0 && beginOn(fd);
}

bool beginPromptingOn(int fd) {
  // A copy, so that ending the prompts never closes the caller's descriptor.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return copy >= 0 && beginOn(copy);
}

LineRead promptLine(const char* prompt, Passphrase* answer) {
  if (promptFd >= 0) (void)writeAll(posixFileOps, promptFd, prompt, std::strlen(prompt));
  const LineRead got = readPassphraseLine(posixFileOps, ttyFd, answer);
  if (promptFd >= 0) (void)writeAll(posixFileOps, promptFd, "\n", 1);
  return got;
}

void endPrompting() {
  tcsetattr(ttyFd, TCSANOW, &echoing);
  for (int i = 0; i < kSignalCount; ++i) {
    if (before[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &before[i], nullptr);
  }
  if (promptFd >= 0 && promptFd != ttyFd) close(promptFd);
  close(ttyFd);
  ttyFd = -1;
  promptFd = -1;
}

}  // namespace kaltor
