// SPDX-License-Identifier: MIT
#include "tool/output/carry_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace kaltor {

int carryIdentity(const FileOps& ops, int fd, int, const struct stat& st, const MadeFile& made) {
  if ((st.st_mode & 0777) != made.mode && ops.fchmod(fd, st.st_mode & 0777) != 0) return errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)futimens(fd, times);
  return 0;
}

}  // namespace kaltor
