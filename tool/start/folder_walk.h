// SPDX-License-Identifier: MIT
// --recursive's walk over a folder: depth first, the names of each folder in
// byte order, through descriptors only. Each folder is opened from its parent's
// descriptor with O_NOFOLLOW, never by its path, so that a folder swapped for a
// link while the walk runs is not followed; symbolic links found are left
// where they are. Its storage comes from malloc, as the tool uses no C++
// runtime.
#pragma once

#include <cstddef>

#include "tool/io/file_ops.h"

namespace kaltor {

struct WalkLevel {
  int fd;              // the folder, open
  char* shown;         // its name in messages
  char* names;         // its entries: a byte of the type read (DT_DIR...), the name, '\0'
  const char** order;  // `count` pointers to the names, sorted bytewise; no "." or ".."
  std::size_t count;
  std::size_t next;  // the entry to look at next
};

// The folders open on the way down from the walk's root: one per level.
struct FolderWalk {
  WalkLevel* levels;
  std::size_t depth;
  std::size_t room;
  char* shown;  // the last item's name in messages
  std::size_t shownRoom;
  // Changes whenever the walk enters or leaves a folder, so that items with
  // the same serial are in the same folder (a descriptor's number alone may
  // be a new folder's).
  std::size_t serial;
};

enum class WalkStep {
  kFile,          // a regular file: `dirFd` and `name` open it
  kOther,         // a FIFO, device or socket: left alone
  kFolderFailed,  // a folder that cannot be opened or read, or gone; `error` says why
  kEnd,           // the walk is over; every folder closed
};

// What nextInWalk found; its names stay valid until the next call.
struct WalkItem {
  WalkStep step;
  int dirFd;               // the folder holding `name`, open until the next call
  const char* name;        // the entry's own name in dirFd
  const char* shown;       // the folder's name in messages, '/', the entry's name
  int error;               // kFolderFailed: the errno
  std::size_t serial = 0;  // the walk's serial of dirFd, never 0
  long long size = 0;      // kFile: its size as looked up, a hint
};

// Starts the walk over the folder `fd`, open and not read yet (taken over:
// the walk closes it), named `shown` in messages. Returns false, `fd` closed, everything given back
// and `*error` set, when the folder cannot be read.
bool startWalk(FolderWalk* walk, int fd, const char* shown, const FileOps& ops, int* error);

// The next file or failure of the walk, in order. Links are skipped without a
// word; subfolders are entered where their names sort. A file gone since its
// folder was read is skipped; a folder gone (renamed or removed) is
// kFolderFailed with ENOENT, as its files are not taken.
WalkItem nextInWalk(FolderWalk* walk, const FileOps& ops);

// Closes every folder still open and gives back the walk's memory.
void endWalk(FolderWalk* walk, const FileOps& ops);

}  // namespace kaltor
