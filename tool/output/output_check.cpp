// SPDX-License-Identifier: MIT
#include "tool/output/output_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tool/output/output_name.h"
#include "tool/output/output_way.h"

namespace kaltor {

namespace {

// A spool can be made in the folder: it is one, and may be written and searched.
int spoolFolderError(const FileOps& ops) {
  const char* folder = spoolFolder();
  struct stat st;
  if (ops.fstatat(AT_FDCWD, folder, &st, 0) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ops.faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace

bool opensAtOnce(const char* path) { return path == nullptr || descriptorOfName(path) >= 0; }

OutputOpen checkOutput(const char* path, bool spoolStream, const FileOps& ops, int* error) {
  *error = 0;
  OutputName name;
  if (!resolveOutputName(path, &name, ops)) {
    *error = errno;
    return OutputOpen::kRefused;
  }
  OutputOpen result = OutputOpen::kOpened;
  // A new file is made in its folder; an existing one is opened for writing.
  const char* checked = name.kind == NameKind::kNew ? "." : name.base;
  const int mode = name.kind == NameKind::kNew ? W_OK | X_OK : W_OK;
  if (name.kind != NameKind::kDescriptor &&
      ops.faccessat(name.dirFd, checked, mode, AT_EACCESS) != 0) {
    *error = errno;
    result = OutputOpen::kRefused;
  } else if (spoolStream && name.kind == NameKind::kOther &&
             (S_ISFIFO(name.st.st_mode) || S_ISSOCK(name.st.st_mode))) {
    *error = spoolFolderError(ops);
    if (*error != 0) result = OutputOpen::kNoSpool;
  }
  releaseOutputName(&name, ops);
  return result;
}

}  // namespace kaltor
