// SPDX-License-Identifier: MIT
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
// carry_xattrs.h names. An existing output with more than one name is not
// replaced: the temporary file is copied into it at commit, so that every name
// sees the new content (kept_inode_copy.h). Where that cannot be done (no
// temporary file can be made, the owner, group or ACL cannot be carried over,
// or the output is mounted over another file) a writable output is written in
// place: from offset 0 without emptying it first, cut to the length written at
// commit. Standard output, the names of inherited descriptors (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N) and outputs that are not regular files (devices,
// FIFOs, terminals) are written directly and are never removed, renamed or
// replaced; a stream enciphered in the long forms into a pipe, a socket or a
// file opened to append to reaches them through a spool (kWriteSpool).
#pragma once

#include "tool/io/file_ops.h"
#include "tool/output/output_way.h"

namespace kaltor {

// How openOutput ended.
enum class OutputOpen {
  kOpened,
  kRefused,  // the cannot-open message
  kIsInput,  // standard output or a descriptor name is the input
  kNoSpool,  // no spool can be made in spoolFolder()
};

// Opens the output named `path`, or standard output when `path` is null, and
// picks its way (output_way.h) once: kWriteDirect for standard output, a
// descriptor's name and what is not a regular file; kWriteUnnamedTemp, else
// kWriteNamedTemp, for a new name and for an existing regular file whose
// access can be carried over; kWriteKeptInode for an existing regular file
// with more than one name; kWriteInPlace for any other existing file.
// Refuses (nothing created or changed) where a shell's `>` would fail: an empty
// name, a directory, a missing directory, a link the kernel refuses to follow,
// an existing file that may not be written or that fs.protected_regular guards;
// and a descriptor name whose descriptor is not open for writing. `inputFd`,
// when not -1, is the run's input: should the output be that same file and have
// to be written in place, it is refused rather than overwritten before it is
// read; should standard output or a descriptor name be the input,
// OutputOpen::kIsInput is returned and nothing is written. On kRefused, errno
// holds the system's reason where a call failed (EISDIR for a directory);
// where the refusal is the tool's own, it is 0 or as the caller set it. With
// `spoolStream` (the input is a stream to encipher, in the long forms), an
// output written directly that cannot take the stream's header last but can
// take the whole file after what it holds (a pipe or FIFO, a socket, a file
// opened with O_APPEND, a terminal under --force) gets kWriteSpool instead, its
// spool made here, before anything is read: kNoSpool, nothing written, where it
// cannot be. On kOpened the
// process must end through commitOutput or abortOutput. While a temporary file
// has a name, every catchable signal that would end the process removes it
// first (temp_cleanup.h). Temporary files and the commit steps go through `ops`.
OutputOpen openOutput(OutputFile* out, const char* path, int inputFd = -1,
                      const FileOps& ops = posixFileOps, bool spoolStream = false);

// Ends a successful run: closes the old output, then commits through the way
// (output_way.h): syncs the output and closes it; a named temporary file is
// renamed over the output name; an unnamed one is linked to the output name
// (a new one) or to a temporary name renamed over it (an old one); a new name
// is never put over a file that appeared meanwhile; a kept inode has the
// temporary file copied into it; a file written in place is first cut to the
// bytes written. A replacement takes the old file's mode as it is at the
// commit (rereadOldMode in commit_steps.h). Fails with the errno of the first
// step that fails; a temporary file is then removed and an old output is left
// whole, and a spool sent into a file opened to append that fails half-way is
// cut back off it (write_spool.cpp). A sync that a pipe, terminal or device
// cannot do (EINVAL, ENOTSUP, EROFS) is not a failure. An inherited
// descriptor is not closed, so messages can still be printed after; a
// duplicate of it is closed instead, which reports the errors that closing it
// would. Calling it again (it fails with EBADF), or abortOutput after it,
// does nothing.
IoOutcome commitOutput(OutputFile* out, const FileOps& ops);

// Ends a failed run: removes the temporary file, if any, and closes the output
// (never an inherited descriptor). Bytes already written directly or in place
// stay there; an output written in place before its first write keeps its old
// content whole.
void abortOutput(OutputFile* out, const FileOps& ops);

}  // namespace kaltor
