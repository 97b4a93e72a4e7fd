// SPDX-License-Identifier: MIT
#include "tool/output/output_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tool/output/output_name.h"
#include "tool/output/output_way.h"
#include "tool/route/route.h"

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

// A stream into the FIFO or socket `st`, which the route spools; whether a
// device is a terminal shows only once it is open.
bool spoolsInto(const struct stat& st) {
  RunFacts facts;
  facts.target = Target::kNotRegular;
  facts.spoolStream = true;
  facts.sink = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? Sink::kPipe : Sink::kUnknown;
  return chooseRoute(facts).ways[0] == Way::kSpool;
}

}  // namespace

bool opensAtOnce(const char* path) {
  RunFacts facts;
  facts.target = path == nullptr               ? Target::kStandardOutput
                 : descriptorOfName(path) >= 0 ? Target::kDescriptorName
                                               : Target::kUnresolved;
  return chooseRoute(facts).opensAtOnce;
}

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
  } else if (spoolStream && name.kind == NameKind::kOther && spoolsInto(name.st)) {
    *error = spoolFolderError(ops);
    if (*error != 0) result = OutputOpen::kNoSpool;
  }
  releaseOutputName(&name, ops);
  return result;
}

}  // namespace kaltor
