// The steps that write a replacement beside the output and put it in place:
// creating the temporary file, carrying the old file's owner, group, ACL and
// mode over to it, and removing it again. commitOutput and abortOutput
// (output_file.h) finish what these begin.
#pragma once

#include <sys/stat.h>

#include "tool/file_ops.h"
#include "tool/output_file.h"

namespace kaltor {

// Creates the file that will replace out->base in out->dirFd (or be copied
// into it), open for reading and writing, with `mode` less the umask: unnamed (O_TMPFILE,
// WRITE_UNNAMED_TEMP) where the file system allows it and /proc/self/fd can link it, else named
// ".<base>.XXXXXX" (WRITE_NAMED_TEMP, the name in out->tempName), made exclusively, its removal on
// a signal armed before any signal can see it half-made. Returns its descriptor (above 2), or -1.
int createTempFile(OutputFile* out, const FileOps& ops, mode_t mode);

// Gives the file `fd` the owner, group, POSIX ACL and mode of `old` (open as
// `oldFd`), and removes an ACL it inherited from the directory where `old` has
// none, so that exactly the old file's readers may read it. Returns 1, or 0
// where the kernel does not allow one of these (another user's file, a group
// the user is not in, an ACL too large or refused). Every step goes through `ops`.
int carryOverAccess(const FileOps& ops, int fd, int oldFd, const struct stat& old);

// Removes the temporary file (unless `renamed`: it now is the output) and
// forgets it, with the cleanup signals held.
void dropTempFile(OutputFile* out, const FileOps& ops, bool renamed);

}  // namespace kaltor
