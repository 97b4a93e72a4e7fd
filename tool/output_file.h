// Where a run's bytes go, and how a run that fails leaves the user's files.
//
// A named regular output (or a new name) is written through a temporary file
// created beside it (beside the file a symlink leads to) and put in place only
// after the whole run succeeded and the data is synced, so a failed or killed
// run never destroys the old content and never leaves a half-written file
// under the output name; the input may be the output itself. The temporary
// file has no name where the file system allows it (O_TMPFILE), so that no
// ending of the process leaves it behind; elsewhere it is ".<name>.XXXXXX". The new file
// keeps the old one's owner, group, mode, ACL and the extended attributes
// output_xattrs.h names. An existing output with more than one name is not
// replaced: the temporary file is copied into it at commit (output_kept.h),
// so that every name sees the new content. Where that cannot be done (no
// temporary file can be made, the owner, group or ACL cannot be carried over,
// or the output is mounted over another file) a writable output is written in
// place: from offset 0 without emptying it first, cut to the length written at
// commit. Standard output, the names of inherited descriptors (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N) and outputs that are not regular files (devices,
// FIFOs, terminals) are written directly and are never removed, renamed or
// replaced.
#pragma once

#include <sys/types.h>

#include <climits>

#include "tool/file_ops.h"

namespace kaltor {

inline constexpr int WRITE_DIRECT = 0;        // as it is: standard output, a descriptor, a device
inline constexpr int WRITE_IN_PLACE = 1;      // the existing file itself, cut at commit
inline constexpr int WRITE_NAMED_TEMP = 2;    // a temporary name, renamed over the output at commit
inline constexpr int WRITE_UNNAMED_TEMP = 3;  // an O_TMPFILE file, linked into place at commit
inline constexpr int WRITE_KEPT_INODE = 4;    // a temporary file, copied into the output at commit

struct OutputFile {
  int fd;          // where the run writes; -1 when not open
  int how;         // WRITE_*
  bool regular;    // fd is a regular file, whose every sync failure counts
  bool inherited;  // fd was open when the process started: never closed
  bool replacing;  // an existing file is replaced, rather than a new name made
  mode_t mode;     // when replacing through a temporary file: the old file's mode
  // When replacing through a temporary file and the old file is not the input:
  // the old file, kept open until the commit or abort (its cached pages are
  // dropped meanwhile); 0 otherwise, as the tool's own descriptors are above 2.
  int oldFd;
  int keptFd;               // WRITE_KEPT_INODE: the existing output, open for writing; else -1
  int dirFd;                // the output's directory, when not WRITE_DIRECT
  char base[NAME_MAX + 1];  // the output's name in dirFd
  // The temporary file's name in dirFd, when WRITE_NAMED_TEMP or a named one
  // of WRITE_KEPT_INODE.
  char tempName[NAME_MAX + 1];
};

// Results of openOutput.
inline constexpr int OUTPUT_REFUSED = 0;  // print the cannot-open message
inline constexpr int OUTPUT_OPENED = 1;
inline constexpr int OUTPUT_IS_INPUT = 2;  // standard output or a descriptor name is the input

// Opens the output named `path`, or standard output when `path` is null.
// Refuses (nothing created or changed) where a shell's `>` would fail: an empty
// name, a directory, a missing directory, a link the kernel refuses to follow,
// an existing file that may not be written or that fs.protected_regular guards;
// and a descriptor name whose descriptor is not open for writing. `inputFd`,
// when not -1, is the run's input: should the output be that same file and have
// to be written in place, it is refused rather than overwritten before it is
// read; should standard output or a descriptor name be the input,
// OUTPUT_IS_INPUT is returned and nothing is written. On OUTPUT_OPENED the
// process must end through commitOutput or abortOutput. While a temporary file
// has a name, every catchable signal that would end the process removes it
// first (temp_cleanup.h). Temporary files and the commit steps go through `ops`.
int openOutput(OutputFile* out, const char* path, int inputFd = -1,
               const FileOps& ops = posixFileOps);

// Ends a successful run: syncs the output and closes it; when WRITE_NAMED_TEMP,
// renames the temporary file over the output name; when WRITE_UNNAMED_TEMP,
// links it to the output name (a new one) or to a temporary name renamed over
// it (an old one); a new name is never put over a file that appeared
// meanwhile. When WRITE_KEPT_INODE, it copies the temporary file into the
// output as commitKeptInode says. When WRITE_IN_PLACE, it first cuts the file to the bytes written.
// Returns 1, or 0 when any step fails; a temporary file is then removed and an old output is left
// whole. A sync that a pipe, terminal or device cannot do (EINVAL, ENOTSUP, EROFS) is not a
// failure. An inherited descriptor is not closed, so messages can still be printed after; a
// duplicate of it is closed instead, which reports the errors that closing it
// would. Calling it again (it returns 0), or abortOutput after it, does nothing.
int commitOutput(OutputFile* out, const FileOps& ops);

// Ends a failed run: removes the temporary file, if any, and closes the output
// (never an inherited descriptor). Bytes already written directly or in place
// stay there; an output written in place before its first write keeps its old
// content whole.
void abortOutput(OutputFile* out, const FileOps& ops);

}  // namespace kaltor
