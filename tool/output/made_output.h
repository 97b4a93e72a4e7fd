// SPDX-License-Identifier: MIT
// The outputs of a call over many files (--suffix): each a new file the call
// made itself in the input's folder, through the folder's descriptor, and put
// in place by a link or rename that never follows, opens or writes what is at
// the name. A link, a FIFO or another user's file planted at an output name
// therefore never gets a byte: without --force the placing fails on it
// (EEXIST, whenever it appeared), and under --force the rename replaces the
// name itself (a folder there is refused). Where an unnamed file cannot be
// had or linked, a named temporary file takes its place, made with mode 0600
// from its first instant, so that no other user can open it before its
// identity is carried over (carry_identity.h).
#pragma once

#include <sys/types.h>

#include "tool/io/file_ops.h"
#include "tool/output/output_way.h"

namespace kaltor {

// How the call links the unnamed files it makes, found at the first one: by
// the descriptor itself (linkat with AT_EMPTY_PATH: from Linux 6.10 for the
// file's own opener, before it only with CAP_DAC_READ_SEARCH), through
// /proc/self/fd, or not at all (no /proc and neither of those: named
// temporary files from then on).
enum class LinkBy { kUnknown, kDescriptor, kProc, kNone };

struct MadeLinks {
  LinkBy by = LinkBy::kUnknown;
};

// Opens `out` on a new file for the output `base` in the open folder `dirFd`
// (the caller's, open until the output is placed or aborted), with the
// permission bits `mode` less the umask where it is unnamed, 0600 less the
// umask where it is named. With `placeOver` (--force) the placing renames it
// over whatever the name holds then. Returns false, nothing made, with errno:
// EISDIR for "." and "..", ENAMETOOLONG for a name over NAME_MAX, else the
// reason of the call that failed. The first call of a call over many files
// finds out how unnamed files are linked (`links`): at most one temporary name
// made and removed again. Without `mayName` no temporary name is made (the
// names armed for the cleanup at a signal are the process's, and another
// thread may be making one): where no unnamed file can be had, it fails with
// EAGAIN instead.
bool openMadeOutput(OutputFile* out, int dirFd, const char* base, mode_t mode, bool placeOver,
                    MadeLinks* links, const FileOps& ops, bool mayName = true);

// Puts the made output `out`, its data synced already, in place under its
// name and closes it, as the file's comment says. Call with the cleanup
// signals held: a batch holds them once around all its placings. Returns 0,
// or the errno of the step that failed (EEXIST: a file is at the name,
// without --force), the output then removed. The folder is not synced here.
int placeMadeOutput(OutputFile* out, const MadeLinks& links, const FileOps& ops);

}  // namespace kaltor
