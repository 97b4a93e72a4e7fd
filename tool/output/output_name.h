// SPDX-License-Identifier: MIT
// Where an output name leads, found the way the kernel finds it when a shell
// opens the name for writing, so that the tool refuses exactly where the
// kernel would (a link planted by another user in a sticky directory, no
// search permission, a loop) and then works on the file itself through one
// descriptor of the directory that holds it.
#pragma once

#include <sys/stat.h>

#include <climits>

#include "tool/io/file_ops.h"

namespace kaltor {

enum class NameKind {
  kNew,         // nothing has the name yet: a new file
  kRegular,     // an existing regular file
  kOther,       // a FIFO, a terminal, a device or a socket
  kDescriptor,  // /dev/stdout, /dev/fd/N, /proc/self/fd/N
};

struct OutputName {
  NameKind kind;
  int descriptor;           // kDescriptor: the inherited descriptor N
  int dirFd;                // the directory holding `base`; -1 for kDescriptor
  char base[NAME_MAX + 1];  // the file's own name in dirFd, links in it followed
  struct stat st;           // kRegular and kOther: the file the name leads to
  bool mountRoot;           // kRegular: the file is mounted over another (a bind mount)
};

// The descriptor N that `text` names ("/dev/stdout" is 1, "/dev/stderr" 2;
// "/dev/fd/N", "/proc/self/fd/N", "/proc/thread-self/fd/N" and "/proc/P/fd/N"
// with P this process's number are N), or -1 for any other text.
int descriptorOfName(const char* text);

// Resolves `path` (not null). Returns true with `name` filled in and name->dirFd
// open (close it with releaseOutputName), or false for a name no output can have:
// empty, ending in '/', a directory, in a directory that is missing or may not
// be searched, a link the kernel refuses to follow (EACCES under
// fs.protected_symlinks, for a dangling link too), a loop, or a name that
// changed while it was resolved (the file the kernel opened is not the one
// found by following the links). Links in the last component are followed to
// the file they lead to, which need not exist yet (a dangling link leads to a
// new name beside its target); the links stay links. Every name work later
// takes only `base`, so the length of the whole path is no limit. Every look-up
// goes through `ops`.
bool resolveOutputName(const char* path, OutputName* name, const FileOps& ops);

// Closes name->dirFd, if open.
void releaseOutputName(OutputName* name, const FileOps& ops);

}  // namespace kaltor
