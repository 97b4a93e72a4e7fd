// SPDX-License-Identifier: MIT
// Whether a run's data goes to its output past the page cache. A run that
// writes a large file through the cache evicts as much of the user's working
// set as it writes, for a file nobody reads next; with O_DIRECT from the run's
// aligned chunks the cache is left alone and the disk takes the bytes at its
// own pace. Only a temporary file takes it (nothing else reads it before the
// commit), and only where the file system says how it must be aligned: tmpfs
// accepts O_DIRECT without meaning it, so the open's success decides nothing.
#pragma once

#include <cstddef>

#include "tool/io/file_ops.h"
#include "tool/route/route.h"

namespace kaltor {

struct DataWrites {
  DataPath path = DataPath::kBuffered;
  std::size_t memAlign = 0;     // kDirect: the alignment of the memory written from, in bytes
  std::size_t offsetAlign = 0;  // kDirect: the alignment of file offsets and lengths, in bytes
};

// The way the data of a run from `inputFd` (-1: unknown) goes to the new
// temporary file `fd` of `way` (kWriteUnnamedTemp's or kWriteNamedTemp's):
// the route's (route.h), from the input's kind and size and, where the route
// asks, ops.fstatfs's file system of `fd` and statx's direct-I/O alignment
// (STATX_DIOALIGN, ext4 and xfs; not tmpfs).
DataWrites chooseDataWrites(const FileOps& ops, int fd, int inputFd, bool unnamed);

// chooseDataWrites with the input's facts known: `facts` less the output's.
DataWrites dataWritesFor(const FileOps& ops, int fd, RunFacts facts);

}  // namespace kaltor
