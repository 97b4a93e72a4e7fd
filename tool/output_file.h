// Where a run's bytes go, and how a run that fails leaves the user's files.
//
// A named regular output (or a new name) is written through a temporary file
// created beside it (beside the file a symlink points to) and renamed over the
// name only after the whole run succeeded and the data is synced, so a failed or
// killed run never destroys the old content and never leaves a half-written
// file under the output name; the input may be the output itself. Standard output
// and outputs that are not regular files (devices, FIFOs, terminals) are written
// directly and are never removed, renamed or replaced. Where no temporary file
// can be created beside a writable output, it is written directly, as the
// non-atomic fallback.
#pragma once

#include <climits>

#include "tool/file_ops.h"

namespace kaltor {

struct OutputFile {
  int fd;                     // where the run writes; -1 when not open
  bool viaTemp;               // fd is tempPath, renamed over targetPath by commitOutput
  bool regular;               // fd is a regular file, whose every sync failure counts
  bool isStdout;              // fd is standard output (never closed by abortOutput)
  char tempPath[PATH_MAX];    // the temporary file, when viaTemp
  char targetPath[PATH_MAX];  // the name the temporary file replaces, when viaTemp
};

// Opens the output named `path`, or standard output when `path` is null. Refuses
// (returns 0, nothing created or changed) an output that exists but may not be
// written, one in a directory that does not exist and one that is a directory;
// the caller prints the message. A symlink is followed to the file it names
// (which need not exist yet), so the link stays a link. `inputFd`, when given,
// is the run's input: should the output be that same file and no temporary file
// can be made beside it, the output is refused rather than emptied before it is
// read. On success returns 1, and from then on the process must end through
// commitOutput or abortOutput. While a temporary file exists, SIGTERM, SIGINT and
// SIGHUP (unless ignored at start) remove it and end the process with status 1.
// SIGKILL cannot be caught: the old output then stays whole under its name, and
// the temporary file ".<name>.XXXXXX" may stay beside it.
int openOutput(OutputFile* out, const char* path, int inputFd = -1);

// Ends a successful run: syncs the output, closes it and, when viaTemp, renames
// the temporary file over the output name, which keeps its permission bits (a
// new name gets 0666 less the umask); a hard link to the old file keeps the old
// content. Returns 1, or 0 when any of these steps fails; the temporary file is
// then removed and an old output is left whole. A sync that a pipe, terminal or
// device cannot do (EINVAL, ENOTSUP, EROFS) is not a failure. Standard output is
// not closed, so messages can still be printed after; a duplicate of it is
// closed instead, which reports the errors that closing it would. Calling it
// again (it returns 0), or abortOutput after it, does nothing.
int commitOutput(OutputFile* out, const FileOps& ops);

// Ends a failed run: removes the temporary file, if any, and closes the output
// (never standard output). Bytes already written to standard output, a device
// or an output written in place stay there.
void abortOutput(OutputFile* out, const FileOps& ops);

}  // namespace kaltor
