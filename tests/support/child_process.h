// SPDX-License-Identifier: MIT
// Forked children for the tests: running a piece of the test in a child, as
// the unprivileged user `nobody` when asked, and collecting how it ended.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <vector>

namespace testsupport {

// True when this process can become `nobody`: it runs as root and the user exists.
inline bool canRunAsNobody() { return geteuid() == 0 && getpwnam("nobody") != nullptr; }

// Drops this process to `nobody` (its group, and `groups` as its supplementary
// groups); false when any step fails. For a forked child only: there is no way back.
inline bool switchToNobody(const std::vector<gid_t>& groups = {}) {
  const passwd* pw = getpwnam("nobody");
  return pw != nullptr && setgroups(groups.size(), groups.data()) == 0 && setgid(pw->pw_gid) == 0 &&
         setuid(pw->pw_uid) == 0;
}

// Waits for the child `pid` to end; its exit status, or 128 + the signal that
// ended it.
inline int waitExitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `body` in a forked child (as `nobody` when asked; 126 when that fails)
// and returns waitExitStatus of it. The child never returns into the test
// framework; `body`'s result is its exit status.
inline int inChild(const std::function<int()>& body, bool asNobody = false) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (asNobody && !switchToNobody()) _exit(126);
    _exit(body());
  }
  return waitExitStatus(pid);
}

}  // namespace testsupport
