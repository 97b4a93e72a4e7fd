// SPDX-License-Identifier: MIT
// The ways of writing an output, one record each, as the cipher library has
// one record per AES implementation: openOutput (output_file.h) picks one once,
// and everything after that goes through the record. Each way is in a file of
// its own (write_*.cpp); a new way is one more record and one more file.
#pragma once

#include <sys/types.h>

#include <climits>

#include "tool/io/file_ops.h"
#include "tool/output/direct_io.h"
#include "tool/route/route.h"

namespace kaltor {

struct OutputFile;

struct OutputWay {
  // Opens `out` this way: takes `fd`, the file to be written as it is (open
  // already), or creates a temporary file with `mode` less the umask beside
  // out->base in out->dirFd, or both (the file to copy the temporary one into
  // at commit). Returns false, nothing left open or named, when it cannot.
  bool (*open)(OutputFile* out, int fd, mode_t mode, const FileOps& ops);
  // Syncs out->fd, closes it (never an inherited descriptor) and puts the
  // bytes in place. Fails with the errno of the first step that fails; a
  // temporary file is then removed and an old output is left whole.
  IoOutcome (*commit)(OutputFile* out, const FileOps& ops);
  // Closes out->fd (never an inherited descriptor), when open, and removes a
  // temporary file.
  void (*abort)(OutputFile* out, const FileOps& ops);
  // True when the output can take a stream run, which writes offset 0 last
  // and must be undone whole on a late failure (stream_run.h).
  bool (*takesStream)(const OutputFile& out, const FileOps& ops);
  // After a failed stream run, before abort: leaves no half-written stream
  // where abort would leave the bytes.
  void (*undoStream)(const OutputFile& out, const FileOps& ops);
};

// As it is: standard output, a descriptor's name, a device, a FIFO, a terminal;
// also the way of a record that is not open.
extern const OutputWay kWriteDirect;
// The existing file itself, from offset 0, cut to the bytes written at commit.
extern const OutputWay kWriteInPlace;
// A ".<name>.XXXXXX" file beside the output, renamed over it at commit.
extern const OutputWay kWriteNamedTemp;
// An O_TMPFILE file in the output's directory, linked into place at commit.
extern const OutputWay kWriteUnnamedTemp;
// A stream's whole file made in a spool in spoolFolder(), then sent after what
// an output that cannot take the header last (a pipe, a socket, a file opened
// to append to) already holds, at commit.
extern const OutputWay kWriteSpool;

// The folder spools go in: TMPDIR, unless it is unset or empty (as for sort
// and mktemp; a relative one is taken from the working directory), else /tmp.
// TMPDIR is ignored in a set-user-ID or set-group-ID process.
const char* spoolFolder();

// A temporary file of either kind, copied into the existing output at commit:
// an output with more than one name keeps its inode.
extern const OutputWay kWriteKeptInode;

// The temporary ways in the order they are tried: unnamed where the file
// system allows, since then no ending of the process can leave it behind.
inline const OutputWay* const kTempWays[] = {&kWriteUnnamedTemp, &kWriteNamedTemp};

struct OutputFile {
  int fd = -1;  // where the run writes; -1 when not open
  const OutputWay* way = &kWriteDirect;
  bool regular;    // fd is a regular file, whose every sync failure counts
  bool inherited;  // fd was open when the process started: never closed
  bool replacing;  // an existing file is replaced, rather than a new name made
  mode_t mode;     // when replacing through a temporary file: the old file's mode
  // When replacing through a temporary file and the old file is not the input:
  // the old file, kept open until the commit or abort (its cached pages are
  // dropped meanwhile); -1 otherwise.
  int oldFd = -1;
  int keptFd = -1;          // kWriteKeptInode: the existing output, open for writing
  int dirFd = -1;           // the output's directory; -1 for kWriteDirect
  char base[NAME_MAX + 1];  // the output's name in dirFd
  // The temporary file's name in dirFd, when it has one (kWriteNamedTemp, or
  // kWriteKeptInode through a named file).
  char tempName[NAME_MAX + 1];
  // kWriteSpool: the output itself, which the spool (fd, never `regular`:
  // nothing of it is kept) is sent to at commit, closed unless `inherited`;
  // -1 otherwise.
  int sinkFd = -1;
  // How the run's data goes to fd: set once, when a temporary file is made;
  // tests may set it before the run to take either path.
  DataWrites writes;
  // A made output (made_output.h): put in place by a rename over whatever
  // its name holds then (--force), rather than failing on it.
  bool placeOver = false;
  // Made by made_output.h: dirFd is the caller's, not closed with the
  // record, and nothing of the file is seen before it is placed whole.
  bool made = false;
};

// The record of the route's `way` (route.h); kWriteDirect for kNone.
const OutputWay* wayRecord(Way way);

// Entries several ways share: a stream always or never taken, nothing to undo.
bool takesEveryStream(const OutputFile& out, const FileOps& ops);
bool takesNoStream(const OutputFile& out, const FileOps& ops);
void leaveStream(const OutputFile& out, const FileOps& ops);

}  // namespace kaltor
