// SPDX-License-Identifier: MIT
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// Starts programs as child processes, gathers their output through two pipes until both close, and
// then takes the exit status. Every command line for kaltor is built by programArgv, so the
// emulator words come first in each. In runProcess the child sets up its descriptors, then folder,
// umask, size limit and user, and only then executes, while the parent polls both pipes. A setup
// step found to fail ends the child with 126, a failed exec with 127; execKaltor uses the same
// codes in a process its caller has already forked.
void drain(int fd, std::string& into, bool& open) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    // End of file, or an error other than EINTR. After EINTR the stream stays open and the next
    // poll comes back to it.
    open = false;
  }
}

}  // namespace

const std::vector<std::string>& emulatorPrefix() {
  static const std::vector<std::string> prefix = [] {
    std::vector<std::string> words;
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
  // A variable that is set but empty counts as unset.
  if (path != nullptr && *path != '\0') return path;
  return KALTOR_BINARY_PATH;
}

std::string reachableKaltorBinary() {
  static const std::string copy = [] {
    char folder[] = "/tmp/kaltor-bin-XXXXXX";
    // mkdtemp makes the folder with mode 0700; 0755 lets other users enter it.
    if (mkdtemp(folder) == nullptr || chmod(folder, 0755) != 0) {
      throw std::runtime_error("cannot make a folder for the binary");
    }
    // Static, so that the captureless exit handler can name it; built before atexit is called, so
    // it is destroyed only after the handler has run.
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
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const char* in = options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str();
    int fd = open(in, O_RDONLY);
    if (fd < 0) _exit(126);
    dup2(fd, 0);
    if (options.appendStdout.empty()) {
      dup2(out[1], 1);
    } else {
      const int log = open(options.appendStdout.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      if (log < 0) _exit(126);
      dup2(log, 1);
      close(log);
    }
    // Must come after descriptor 1 is set: it is by now the pipe or the log, which both streams
    // then share.
    dup2(options.stderrToStdout ? 1 : err[1], 2);
    close(out[0]);
    close(err[0]);
    // The input and log files are already open, so their relative paths start from the test's
    // folder; a relative program path with a slash starts from this one.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    if (options.fileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // Comes last, so the files above are opened with the test's own rights and only the program
    // runs as nobody.
    if (options.asNobody && !switchToNobody(options.groups)) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent held these writing ends, the pipes would never reach end of file and the loop
  // below would not finish.
  close(out[1]);
  close(err[1]);
  ProcessResult result{0, {}, {}};
  bool outOpen = true;
  bool errOpen = true;
  while (outOpen || errOpen) {
    // poll skips a negative descriptor, so a stream that has closed reports nothing more while the
    // other is still read.
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) drain(out[0], result.stdOut, outOpen);
    if (fds[1].revents != 0) drain(err[0], result.stdErr, errOpen);
  }
  close(out[0]);
  close(err[0]);
  result.exitStatus = waitExitStatus(pid);
  return result;
}

ProcessResult runKaltor(const std::vector<std::string>& args, const ProcessOptions& options) {
  return runProcess(programArgv(options.asNobody ? reachableKaltorBinary() : kaltorBinary(), args),
                    options);
}

ProcessResult runShell(const std::string& script, const std::string& cwd) {
  // For a native build at /b/kaltor this gives: k() { '/b/kaltor' "$@"; }; and the script follows.
  // The quotes keep a path with spaces in one word.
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
  // The signal mask and ignored signals both survive exec, so both are reset before it.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<std::string> argv = programArgv(kaltorBinary(), args);
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  execvp(raw[0], raw.data());
  _exit(127);
}

}  // namespace testsupport
