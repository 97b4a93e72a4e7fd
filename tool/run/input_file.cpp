// SPDX-License-Identifier: MIT
#include "tool/run/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tool/output/output_name.h"

namespace kaltor {

int descriptorOfInputName(const char* name) {
  if (std::strcmp(name, "/dev/stdin") == 0) return 0;
  return descriptorOfName(name);
}

InputFile openInput(const char* name, int passphraseFd, const FileOps& ops) {
  const int inherited = descriptorOfInputName(name);
  struct stat st;
  // The empty name makes fstatat look at the descriptor itself. When that is not open, the test
  // fails and control falls through to openat, which settles the result.
  if (inherited >= 0 && ops.fstatat(inherited, "", &st, AT_EMPTY_PATH) == 0 &&
      (!S_ISREG(st.st_mode) || inherited == passphraseFd)) {
    return InputFile{inherited, true, 0};
  }
  const int fd = ops.openat(AT_FDCWD, name, O_RDONLY | O_CLOEXEC, 0);
  // errno is read straight after openat, before another call can change it.
  return InputFile{fd, false, fd < 0 ? errno : 0};
}

void closeInput(const InputFile& in, const FileOps& ops) {
  if (in.fd >= 0 && !in.inherited) ops.close(in.fd);
}

}  // namespace kaltor
