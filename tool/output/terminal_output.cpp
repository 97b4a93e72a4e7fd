// SPDX-License-Identifier: MIT
#include "tool/output/terminal_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool/output/output_name.h"

namespace kaltor {

bool outputIsTerminal(const char* outName, const FileOps& ops) {
  if (outName == nullptr) return isatty(1) == 1;
  const int inherited = descriptorOfName(outName);
  if (inherited >= 0) return isatty(inherited) == 1;
  struct stat st;
  if (ops.fstatat(AT_FDCWD, outName, &st, 0) != 0 || !S_ISCHR(st.st_mode)) return false;
  // O_NONBLOCK: a device such as a modem line would otherwise wait for its carrier.
  const int fd = ops.openat(AT_FDCWD, outName, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool terminal = isatty(fd) == 1;
  ops.close(fd);
  return terminal;
}

}  // namespace kaltor
