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
  bool regular;               // fd is a regular file, so it is synced before commit
  bool isStdout;              // fd is standard output (never closed by abortOutput)
  char tempPath[PATH_MAX];    // the temporary file, when viaTemp
  char targetPath[PATH_MAX];  // the name the temporary file replaces, when viaTemp
};

// Opens the output named `path`, or standard output when `path` is null. Refuses
// (returns 0, nothing created or changed) an output that exists but may not be
// written, one in a directory that does not exist and one that is a directory;
// the caller prints the message. On success returns 1, and from then on the
// process must end through commitOutput or abortOutput (a handler installed
// here removes the temporary file on SIGTERM, SIGINT and SIGHUP and ends the
// process with status 1).
int openOutput(OutputFile* out, const char* path);

// Ends a successful run: syncs a regular output, closes it and, when viaTemp,
// renames the temporary file over the output name, which keeps its permission
// bits (a new name gets 0666 less the umask). Returns 1, or 0 when any of these
// steps fails; the temporary file is then removed and an old output is left
// whole.
int commitOutput(OutputFile* out, const FileOps& ops);

// Ends a failed run: removes the temporary file, if any, and closes the output.
// Bytes already written to standard output or a device stay there.
void abortOutput(OutputFile* out, const FileOps& ops);

}  // namespace kaltor
