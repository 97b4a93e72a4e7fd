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

}  // namespace

TerminalChild startKaltor(const std::vector<std::string>& args, const TerminalOptions& options) {
  TerminalChild child;
  if (options.withTerminal &&
      openpty(&child.master, &child.slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  int out[2];
  int in[2] = {-1, -1};
  if (pipe(out) != 0 || (options.stdinPipe && pipe(in) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv{kaltorBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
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
    if (options.stdinPipe) input = in[0];
    if (!options.stdinPath.empty()) input = open(options.stdinPath.c_str(), O_RDONLY);
    if (input < 0) _exit(126);
    dup2(input, 0);
    dup2(out[1], 1);
    dup2(terminal, 2);
    if (!options.fd3Path.empty()) {
      const int fd3 = open(options.fd3Path.c_str(), O_RDONLY);
      if (fd3 < 0 || dup2(fd3, 3) != 3) _exit(126);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // A test started from a shell in the background may have these ignored.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGTSTP}) signal(sig, SIG_DFL);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    closefrom(options.fd3Path.empty() ? 3 : 4);
    execv(raw[0], raw.data());
    _exit(127);
  }
  close(out[1]);
  child.stdOutRead = out[0];
  if (options.stdinPipe) {
    close(in[0]);
    // Small texts only: they fit the pipe, so this never waits for the child.
    if (write(in[1], options.stdinText.data(), options.stdinText.size()) < 0) {
      throw std::runtime_error("writing standard input failed");
    }
    close(in[1]);
  }
  return child;
}

bool waitForScreen(TerminalChild* child, const std::string& text) {
  const std::size_t from = child->screen.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (child->screen.find(text, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!readScreen(child, 100) && waitpid(child->pid, nullptr, WNOHANG | WNOWAIT) != 0) {
      return false;
    }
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
  siginfo_t info{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(child.pid), &info,
               WSTOPPED | WEXITED | WNOHANG | WNOWAIT) != 0) {
      return false;
    }
    if (info.si_pid != 0) return info.si_code == CLD_STOPPED;
    usleep(1000);
  }
  kill(child.pid, SIGKILL);
  return false;
}

int finish(TerminalChild* child, std::string* stdOut) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(child->stdOutRead, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    stdOut->append(buf, static_cast<std::size_t>(n));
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
