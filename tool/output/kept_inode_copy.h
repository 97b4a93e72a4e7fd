// SPDX-License-Identifier: MIT
// An existing output with more than one name is written into its own inode,
// so that every name sees the new content: a replacement would leave the old
// content, the plaintext of a file enciphered in place say, under the other
// names. The content is first made whole in a temporary file, as for a
// replacement, so that every failure up to the commit leaves the old content
// whole under every name; the commit then copies it over (write_kept_inode.cpp).
#pragma once

#include <sys/stat.h>

#include <vector>

#include "tool/io/file_ops.h"

namespace kaltor {

// A hole of a file: `length` bytes at `at` that hold no block.
struct FileHole {
  off_t at;
  off_t length;
};

// The holes of `fd` (through ops.lseek's SEEK_DATA and SEEK_HOLE) in its
// first `length` bytes, in order; none where the file system tells none (a
// file system without SEEK_HOLE shows the whole file as data). Moves `fd`'s
// offset.
std::vector<FileHole> holesOf(const FileOps& ops, int fd, off_t length);

// Puts the content of the file `from` (open for reading) into the existing file
// `to` (open for writing) in place of its own, `to` keeping its inode:
// 1. reads `to`'s mode, and finds its holes (SEEK_HOLE) up to the shorter of
//    the two lengths;
// 2. reserves the space that overwriting the old bytes may take (fallocate,
//    FALLOC_FL_KEEP_SIZE, up to the shorter of the two lengths); a file
//    system without fallocate (EOPNOTSUPP) has nothing reserved;
// 3. writes the part beyond the old length, where no old byte lies, so that
//    its space is taken before an old byte changes;
// 4. copies the rest over the old bytes (copy_file_range; read and write
//    where the kernel will not: EXDEV, EINVAL, ENOSYS, EOPNOTSUPP);
// 5. cuts `to` to the new length, gives back the set-id bits of the mode read
//    in 1 that the writing cleared, where the process may (any other change
//    to the mode, made while the run went on, is kept), and syncs it.
// Fails with the errno of the step that failed: in 2 or 3 (a full disk, a
// quota) `to` is left as it was, its old length restored and the space
// reserved given back, the holes found in 1 punched again (a file system that
// fills a reservation's part of a hole and keeps it, as ext4 does); from 4 on
// it holds a mix of new and old bytes. A writer on another name of `to` that
// fills one of its holes between 1 and the punch loses those bytes: the
// holes are known only as they were in 1. Closes nothing. The caller holds
// the signals that would end the process half-way.
IoOutcome copyIntoKeptInode(const FileOps& ops, int from, int to);

}  // namespace kaltor
