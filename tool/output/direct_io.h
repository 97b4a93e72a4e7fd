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

namespace kaltor {

enum class DataPath {
  kBuffered,  // through the page cache, the writeback started as it grows
  kDirect,    // O_DIRECT where offset, memory and length are aligned; the rest plain
  kMapped,    // straight into the file's pages, on a file system in memory (mapped_run.h)
};

struct DataWrites {
  DataPath path = DataPath::kBuffered;
  std::size_t memAlign = 0;     // kDirect: the alignment of the memory written from, in bytes
  std::size_t offsetAlign = 0;  // kDirect: the alignment of file offsets and lengths, in bytes
};

// Outputs smaller than this (by the input's size) go through the cache: a
// direct write waits for the device, the final fsync waits once for all.
inline constexpr long long kDirectMinBytes = 4LL * 1024 * 1024;

// The way the data of a run from `inputFd` (-1: unknown) should go to the new
// temporary file `fd`: kMapped where `unnamed` (no name shows the file before
// the commit), ops.fstatfs finds `fd` kept in memory and the input is a
// regular file of at least kDirectMinBytes; kDirect where statx gives `fd` a
// direct-I/O alignment (STATX_DIOALIGN, ext4 and xfs; not tmpfs) and the input
// is a stream or a regular file of at least kDirectMinBytes; kBuffered
// otherwise.
DataWrites chooseDataWrites(const FileOps& ops, int fd, int inputFd, bool unnamed);

}  // namespace kaltor
