// SPDX-License-Identifier: MIT
#include "tests/support/bounded_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/run_process.h"

// Starts the program as a forked child whose output lands in two temporary files, polls for its
// end and kills it once the deadline has passed. The arrays for the exec are built first, the
// child then only rewires descriptors, resets signals and executes, and takeAll reads the files
// after the child has been reaped, when nothing more is written.
extern char** environ;

namespace testsupport {

namespace {

// The rewind is needed because the child wrote through duplicates of this descriptor, which share
// its offset. Closes `f`, so each file can be taken once.
std::string takeAll(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

// The lengths count the '=', so KALTOR_CORES=1 would not match.
bool isKaltorSetting(const char* entry) {
  return std::strncmp(entry, "KALTOR_THREADS=", 15) == 0 ||
         std::strncmp(entry, "KALTOR_CORE=", 12) == 0;
}

}  // namespace

BoundedResult runKaltorBounded(const std::vector<std::string>& args,
                               const BoundedOptions& options) {
  // Everything the child needs is made before the fork: a test with threads
  // may only call async-signal-safe functions in it.
  std::vector<std::string> argv = programArgv(kaltorBinary(), args);
  std::vector<char*> rawArgv;
  for (std::string& a : argv) rawArgv.push_back(a.data());
  rawArgv.push_back(nullptr);
  std::vector<std::string> env = options.env;
  std::vector<char*> rawEnv;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!isKaltorSetting(*e)) rawEnv.push_back(*e);
  }
  for (std::string& e : env) rawEnv.push_back(e.data());
  rawEnv.push_back(nullptr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  (void)fcntl(fileno(out), F_SETFD, FD_CLOEXEC);
  (void)fcntl(fileno(err), F_SETFD, FD_CLOEXEC);
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int in = options.stdinFd >= 0 ? options.stdinFd : devNull;
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  const pid_t pid = fork();
  if (pid == 0) {
    if (in == 0) {
      // dup2 onto itself keeps close-on-exec: clear it.
      (void)fcntl(0, F_SETFD, 0);
    } else if (dup2(in, 0) != 0) {
      _exit(126);
    }
    if (dup2(fileno(out), 1) != 1 || dup2(fileno(err), 2) != 2) _exit(126);
    // Ignored signals and the blocked mask survive an exec, so both are reset here.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    execvpe(rawArgv[0], rawArgv.data(), rawEnv.data());
    _exit(127);
  }
  close(devNull);
  BoundedResult result{-1, false, {}, {}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      // Blocks only briefly after SIGKILL and fills `status`: 128 + 9 gives 137, unless the child
      // had ended by itself just before.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.stdOut = takeAll(out);
  result.stdErr = takeAll(err);
  return result;
}

}  // namespace testsupport
