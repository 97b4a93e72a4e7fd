// SPDX-License-Identifier: MIT
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

// Runs programs as child processes and collects their output and exit status. runKaltor and
// runShell build a command with programArgv, emulator words first, and hand it to runProcess. That
// forks, sets up the child's streams, signals and limits, drains both pipes until they end, and
// then reaps the child. execKaltor does not fork: it replaces the calling process and never
// returns, so it belongs in a child the caller has already forked.
extern char** environ;

namespace testsupport {

namespace {

// True when `entry` ("NAME=value") names a variable that `given` sets.
bool givenIn(const std::vector<std::string>& given, const char* entry) {
  const char* equals = std::strchr(entry, '=');
  const std::size_t length = equals == nullptr ? std::strlen(entry) : equals - entry;
  for (const std::string& g : given) {
    // Checking for '=' right after the name keeps longer names apart: for the entry "PATH=/bin"
    // the length is 4, and "PATHX=1" has 'X' there.
    if (g.size() > length && g[length] == '=' && g.compare(0, length, entry, length) == 0) {
      return true;
    }
  }
  return false;
}

// Reads once per call, so call it only when poll reports the descriptor, or it may block. End of
// file and errors other than EINTR clear `open`.
void drain(int fd, std::string& into, bool& open) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    open = false;
  }
}

}  // namespace

const std::vector<std::string>& emulatorPrefix() {
  static const std::vector<std::string> prefix = [] {
    std::vector<std::string> words;
    // Split at white space only, so quotes do not hold a word together.
    std::istringstream in(KALTOR_EMULATOR);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
  }();
  return prefix;
}

bool underEmulator() { return !emulatorPrefix().empty(); }

std::vector<std::string> programArgv(const std::string& path,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> argv = emulatorPrefix();
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string kaltorBinary() {
  const char* path = std::getenv("KALTOR_BINARY");
  // An empty variable counts as unset.
  if (path != nullptr && *path != '\0') return path;
  return KALTOR_BINARY_PATH;
}

std::string reachableKaltorBinary() {
  static const std::string copy = [] {
    char folder[] = "/tmp/kaltor-bin-XXXXXX";
    // mkdtemp makes the folder with mode 0700, which would keep another user out.
    if (mkdtemp(folder) == nullptr || chmod(folder, 0755) != 0) {
      throw std::runtime_error("cannot make a folder for the binary");
    }
    // Static, so that the handler can use it without a capture, and built before atexit is called,
    // so that it is destroyed only after the handler has run.
    static std::string made = folder;
    std::atexit([] {
      unlink((made + "/kaltor").c_str());
      rmdir(made.c_str());
    });
    const std::string to = made + "/kaltor";
    std::error_code error;
    std::filesystem::copy_file(kaltorBinary(), to, error);
    if (error || chmod(to.c_str(), 0755) != 0) throw std::runtime_error("cannot copy the binary");
    return to;
  }();
  return copy;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  // Everything the child needs, made before the fork.
  std::vector<char*> rawArgv;
  for (const std::string& a : argv) rawArgv.push_back(const_cast<char*>(a.c_str()));
  rawArgv.push_back(nullptr);
  std::vector<char*> rawEnv;
  for (char** e = environ; *e != nullptr; ++e) {
    // Leaves out inherited variables that the options set, so that the old value cannot be found
    // first.
    if (!givenIn(options.env, *e)) rawEnv.push_back(*e);
  }
  for (const std::string& e : options.env) rawEnv.push_back(const_cast<char*>(e.c_str()));
  rawEnv.push_back(nullptr);
  const char* inPath = options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str();
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const char* appendTo = options.appendStdout.empty() ? nullptr : options.appendStdout.c_str();

  int out[2];
  int err[2];
  // Close-on-exec keeps the original pipe ends out of the started program; the copies dup2 makes
  // on 1 and 2 do not inherit the flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.stdinFd == 0) {
      (void)fcntl(0, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else {
      const int in = options.stdinFd >= 0 ? options.stdinFd : open(inPath, O_RDONLY | O_CLOEXEC);
      // _exit skips the atexit handlers inherited from the parent, one of which deletes the copied
      // binary. Status 126 marks a failed setup, 127 a failed exec.
      if (in < 0 || dup2(in, 0) != 0) _exit(126);
    }
    if (appendTo == nullptr) {
      if (dup2(out[1], 1) != 1) _exit(126);
    } else {
      const int log = open(appendTo, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (log < 0 || dup2(log, 1) != 1) _exit(126);
    }
    // Must follow the setup of descriptor 1, which it copies when the streams are joined.
    if (dup2(options.stderrToStdout ? 1 : err[1], 2) != 2) _exit(126);
    // Ignored signals and the blocked mask survive an exec, so both are reset here.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Done after the opens above, so relative stdin and log paths are resolved from the caller's
    // directory, but a relative program path from `cwd`.
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    if (options.fileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // Last before the exec, so the steps above still run with the caller's rights.
    if (options.asNobody && !switchToNobody(options.groups)) _exit(126);
    execvpe(rawArgv[0], rawArgv.data(), rawEnv.data());
    _exit(127);
  }
  // While the parent held these write ends, the pipes would never report their end and the loop
  // below would not finish.
  close(out[1]);
  close(err[1]);
  ProcessResult result{0, {}, {}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  bool outOpen = true;
  bool errOpen = true;
  while (outOpen || errOpen) {
    int wait = -1;
    // After the kill the wait has no limit again, and the loop collects what is left in the pipes.
    if (options.seconds > 0 && !result.timedOut) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timedOut = true;
        kill(pid, SIGKILL);
        continue;
      }
      // The cast drops part of a millisecond; adding one keeps poll from waking just before the
      // deadline. With 2.7 ms left it waits 3.
      wait = static_cast<int>(left.count()) + 1;
    }
    // poll skips a negative descriptor, so a finished stream no longer wakes it.
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, wait) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event counts, since a closed pipe may report POLLHUP without POLLIN.
    if (fds[0].revents != 0) drain(out[0], result.stdOut, outOpen);
    if (fds[1].revents != 0) drain(err[0], result.stdErr, errOpen);
  }
  close(out[0]);
  close(err[0]);
  // Reaped only after draining, because a child blocked on a full pipe would never exit.
  result.exitStatus = waitExitStatus(pid);
  return result;
}

ProcessResult runKaltor(const std::vector<std::string>& args, const ProcessOptions& options) {
  return runProcess(programArgv(options.asNobody ? reachableKaltorBinary() : kaltorBinary(), args),
                    options);
}

ProcessResult runShell(const std::string& script, const std::string& cwd) {
  // Defines a shell function, e.g. k() { '/b/kaltor' "$@"; }; so that a script can call k with
  // arguments. Spaces in the words are kept, but they must contain no single quote.
  std::string k = "k() { ";
  for (const std::string& word : programArgv(kaltorBinary())) k += "'" + word + "' ";
  k += "\"$@\"; }; ";
  ProcessOptions options;
  options.cwd = cwd;
  return runProcess({"/bin/sh", "-c", k + script}, options);
}

void execKaltor(const std::vector<std::string>& args, const std::string& cwd, int stdoutFd) {
  const int devNull = open("/dev/null", O_RDONLY);
  dup2(devNull, 0);
  dup2(stdoutFd, 1);
  // Every signal a test sends must arrive: none ignored or blocked as the
  // starting shell may have left it (SIGINT and SIGQUIT for a job in the background).
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<std::string> argv = programArgv(kaltorBinary(), args);
  std::vector<char*> raw;
  // These point into `argv`, which must stay unchanged until the exec.
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  execvp(raw[0], raw.data());
  _exit(127);
}

}  // namespace testsupport
