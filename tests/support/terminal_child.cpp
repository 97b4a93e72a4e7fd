// SPDX-License-Identifier: MIT
#include "tests/support/terminal_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/support/run_process.h"

namespace testsupport {

namespace {

constexpr int kTimeoutMs = 10000;

// Appends what the terminal holds within `ms` to the screen; false when
// nothing came (or the terminal is gone).
bool readScreen(TerminalChild* child, int ms) {
  pollfd p{child->master, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char buf[4096];
  const ssize_t n = read(child->master, buf, sizeof buf);
  if (n <= 0) return false;
  child->screen.append(buf, static_cast<std::size_t>(n));
  return true;
}

// True when the child `pid` has ended (it stays to be reaped), or is no child.
// waitpid refuses WNOWAIT (EINVAL); waitid takes it.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

// In the session leader, with the terminal set up: forks the job that returns
// to exec kaltor, in a process group of its own made the terminal's foreground
// one; sends its pid through `ready`, then waits for it and ends as it ended.
void runAsForegroundJob(int ready) {
  int go[2];
  if (pipe(go) != 0) _exit(126);
  const pid_t job = fork();
  if (job < 0) _exit(126);
  if (job == 0) {
    close(go[1]);
    setpgid(0, 0);
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(126);
    close(go[0]);
    close(ready);
    return;
  }
  // The leader is in the background from here on, and sets the terminal anyway.
  signal(SIGTTOU, SIG_IGN);
  setpgid(job, job);
  if (tcsetpgrp(2, job) != 0) _exit(126);
  if (write(go[1], "g", 1) != 1 || write(ready, &job, sizeof job) != sizeof job) _exit(126);
  _exit(waitExitStatus(job));
}

}  // namespace

bool havePseudoTerminal() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  close(master);
  close(slave);
  return true;
}

TerminalChild startKaltor(const std::vector<std::string>& args, const TerminalOptions& options) {
  TerminalChild child;
  if (options.withTerminal &&
      openpty(&child.master, &child.slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  int out[2];
  int in[2] = {-1, -1};
  int ready[2];  // the job's pid, from its session leader
  if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
  if (pipe(out) != 0 || (options.stdinPipe && pipe(in) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  // Written before the child starts, while this process holds the reading
  // end: a child that ends without reading cannot make it fail by SIGPIPE.
  // Small texts only: they fit the pipe, so this never waits.
  if (options.stdinPipe && write(in[1], options.stdinText.data(), options.stdinText.size()) !=
                               static_cast<ssize_t>(options.stdinText.size())) {
    throw std::runtime_error("writing standard input failed");
  }
  std::vector<std::string> argv = programArgv(kaltorBinary(), args);
  child.pid = fork();
  if (child.pid < 0) throw std::runtime_error("fork failed");
  if (child.pid == 0) {
    if (setsid() < 0) _exit(126);
    int terminal = open("/dev/null", O_RDWR);
    if (options.withTerminal) {
      // The first terminal a session leader claims becomes its controlling one.
      if (ioctl(child.slave, TIOCSCTTY, 0) != 0) _exit(126);
      terminal = child.slave;
    }
    int input = terminal;
    if (options.stdinPipe) {
      close(in[1]);  // else the data would never end
      input = in[0];
    }
    if (!options.stdinPath.empty()) input = open(options.stdinPath.c_str(), O_RDONLY);
    if (input < 0) _exit(126);
    int errors = terminal;
    if (!options.stderrPath.empty()) {
      errors = open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (errors < 0) _exit(126);
    }
    dup2(input, 0);
    dup2(options.stdoutTerminal ? terminal : out[1], 1);
    dup2(errors, 2);
    if (!options.fd3Path.empty()) {
      const int fd3 = open(options.fd3Path.c_str(), O_RDONLY);
      if (fd3 < 0 || dup2(fd3, 3) != 3) _exit(126);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const std::string& setting : options.env) putenv(strdup(setting.c_str()));
    // A test started from a shell in the background may have these ignored.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGTSTP}) signal(sig, SIG_DFL);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    if (options.jobControl) runAsForegroundJob(ready[1]);
    closefrom(options.fd3Path.empty() ? 3 : 4);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  close(out[1]);
  child.stdOutRead = out[0];
  close(ready[1]);
  if (options.jobControl && read(ready[0], &child.job, sizeof child.job) != sizeof child.job) {
    throw std::runtime_error("the job did not start");
  }
  close(ready[0]);
  if (options.stdinPipe) {
    close(in[0]);
    close(in[1]);
  }
  return child;
}

bool waitForScreen(TerminalChild* child, const std::string& text) {
  const std::size_t from = child->screen.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (child->screen.find(text, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!readScreen(child, 100) && hasEnded(child->pid)) return false;
  }
  return true;
}

void type(const TerminalChild& child, const std::string& text) {
  if (write(child.master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("typing on the terminal failed");
  }
}

bool echoIsOn(const TerminalChild& child) {
  termios t{};
  if (tcgetattr(child.slave, &t) != 0) throw std::runtime_error("tcgetattr failed");
  return (t.c_lflag & ECHO) != 0;
}

bool waitUntilStopped(const TerminalChild& child) {
  const std::string stat = "/proc/" + std::to_string(child.job) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    // "pid (name) state ...": the name may hold spaces, so look after its ')'.
    const std::size_t name = line.rfind(')');
    if (name != std::string::npos && line.size() > name + 2 && line[name + 2] == 'T') return true;
    usleep(1000);
  }
  return false;
}

bool waitForEcho(const TerminalChild& child, bool on) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (echoIsOn(child) != on) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(1000);
  }
  return true;
}

int finish(TerminalChild* child, std::string* stdOut) {
  char buf[65536];
  for (;;) {
    pollfd p{child->stdOutRead, POLLIN, 0};
    if (poll(&p, 1, kTimeoutMs) == 0) {
      // A run that waits for ever fails its test instead of hanging it.
      kill(child->pid, SIGKILL);
      if (child->job > 0) kill(child->job, SIGKILL);
      continue;
    }
    const ssize_t n = read(child->stdOutRead, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    stdOut->append(buf, static_cast<std::size_t>(n));
  }
  // Standard output may be the terminal itself, closed as the child starts:
  // keep reading the screen, so that the child never waits on a full
  // terminal, and end a child that waits for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (!hasEnded(child->pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child->pid, SIGKILL);
      if (child->job > 0) kill(child->job, SIGKILL);
      break;
    }
    if (child->master < 0 || !readScreen(child, 20)) usleep(1000);
  }
  const int status = waitExitStatus(child->pid);
  if (child->master >= 0) {
    while (readScreen(child, 0)) {
    }
    child->echoAtEnd = echoIsOn(*child);
  }
  for (int* fd : {&child->master, &child->slave, &child->stdOutRead}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  return status;
}

}  // namespace testsupport
