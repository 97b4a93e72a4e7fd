// An existing output with more than one name is written into its own inode,
// so that every name sees the new content: a replacement would leave the old
// content, the plaintext of a file enciphered in place say, under the other
// names. The content is first made whole in a temporary file, as for a
// replacement, so that every failure up to the commit leaves the old content
// whole under every name; the commit then copies it over.
#pragma once

#include <sys/stat.h>

#include "tool/file_ops.h"
#include "tool/output_file.h"

namespace kaltor {

// Makes `out` write to the temporary file `tempFd` (made by createTempFile)
// and copy it into the existing output open for writing as `keptFd`, whose
// file `st` describes, at commit: WRITE_KEPT_INODE.
void keepOutputInode(OutputFile* out, int tempFd, int keptFd, const struct stat& st);

// Ends a successful run written to the temporary file out->fd for the output
// out->keptFd, with the cleanup signals held throughout:
// 1. reserves the new length in the output (fallocate, FALLOC_FL_KEEP_SIZE);
//    a file system without fallocate (EOPNOTSUPP) has nothing reserved;
// 2. writes the part beyond the old length, where no old byte lies;
// 3. copies the rest over the old bytes (copy_file_range; read and write
//    where the kernel will not: EXDEV, EINVAL, ENOSYS, EOPNOTSUPP);
// 4. cuts the output to the new length, gives back set-id bits the writes
//    cleared where the process may, and syncs it;
// 5. closes both and drops the temporary file.
// Returns 1, or 0 when a step fails. A failure in 1 or 2 (a full disk) leaves
// the output as it was, its old length restored and the space reserved given
// back; one from 3 on leaves a mix of new and old bytes under every name.
// Either way the temporary file is dropped and both descriptors closed.
int commitKeptInode(OutputFile* out, const FileOps& ops);

}  // namespace kaltor
