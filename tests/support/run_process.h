// SPDX-License-Identifier: MIT
// Runs a program the way a shell would and collects what it did, for the tests
// that drive the built kaltor binary end to end.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

struct ProcessResult {
  int exitStatus;         // 0-255 on a normal exit; 128 + signal number when killed
  std::string stdOut;     // every byte written to standard output
  std::string stdErr;     // every byte written to the error stream
  bool timedOut = false;  // still running when options.seconds were up (then killed)
};

struct ProcessOptions {
  std::string stdinPath;         // file (or FIFO) opened as standard input; empty: /dev/null
  int stdinFd = -1;              // a descriptor of the test's as standard input, over stdinPath
  std::string cwd;               // working directory; empty: the test's own
  std::vector<std::string> env;  // "NAME=value" on top of the test's; a name given replaces it
  bool asNobody = false;         // run as the unprivileged user `nobody` (see canRunAsNobody)
  std::vector<gid_t> groups;     // with asNobody: its supplementary groups
  int umask = -1;                // umask for the child; -1 keeps the test's
  std::string appendStdout;      // file opened with O_APPEND as standard output; empty: captured
  bool stderrToStdout = false;   // standard error the same file as standard output (2>&1)
  long fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes (ulimit -f); -1 keeps the test's
  int seconds = 0;               // > 0: killed with SIGKILL after this long (timedOut)
};

// Runs `argv` (argv[0] is the program: a path, or a name looked up in PATH) and
// waits for it to end, with every signal at its default and unblocked, as a
// shell starts a command in the foreground. Only standard input, output and
// error are inherited from the test (its own descriptors must be
// close-on-exec); everything the child needs is made before the fork, so that
// a test may call it while other threads of its own run (but not asNobody,
// which looks the user up in the child).
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The emulator this build's programs run under (a cross build run with
// qemu-user), as its program and arguments; empty for a native build. Every
// program of the build that a test starts goes behind it.
const std::vector<std::string>& emulatorPrefix();

// True when the tests run under an emulator: what a test sees of another process
// of the build (its /proc entries, its system calls under ptrace) is then the
// emulator's, not the program's.
bool underEmulator();

// The command line that runs the build's program at `path` with `args`: the
// emulator prefix, `path`, then `args`.
std::vector<std::string> programArgv(const std::string& path,
                                     const std::vector<std::string>& args = {});

// Path of the kaltor binary under test: the KALTOR_BINARY environment variable when
// set, else the binary of this build.
std::string kaltorBinary();

// A copy of kaltorBinary() that every user can run, made once per test process
// in a folder of its own under /tmp (removed when the process ends), for
// children that run as `nobody` from a checkout other users cannot enter.
std::string reachableKaltorBinary();

// runProcess of kaltorBinary() (reachableKaltorBinary() with asNobody) with
// `args` after the program name, behind the emulator prefix.
ProcessResult runKaltor(const std::vector<std::string>& args, const ProcessOptions& options = {});

// Runs `script` in /bin/sh in the folder `cwd`, where the shell function `k`
// runs kaltorBinary() (behind the emulator prefix) with its arguments.
ProcessResult runShell(const std::string& script, const std::string& cwd);

// For a forked child that a test will signal or trace: replaces the process with
// kaltorBinary() and `args` (behind the emulator prefix), standard input /dev/null, standard output
// `stdoutFd`, working directory `cwd`, and every signal at its default and unblocked (a shell
// that starts the tests in the background has them ignore SIGINT and SIGQUIT). Exits with 126 or
// 127 when that fails.
[[noreturn]] void execKaltor(const std::vector<std::string>& args, const std::string& cwd,
                             int stdoutFd);

}  // namespace testsupport
