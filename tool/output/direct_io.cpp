// SPDX-License-Identifier: MIT
#include "tool/output/direct_io.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kaltor {

DataWrites chooseDataWrites(const FileOps& ops, int fd, int inputFd, bool unnamed) {
  DataWrites writes;
  struct stat in;
  const bool regular =
      inputFd >= 0 && ops.fstatat(inputFd, "", &in, AT_EMPTY_PATH) == 0 && S_ISREG(in.st_mode);
  if (regular && in.st_size < kDirectMinBytes) return writes;
  // Read and write each copy the bytes once; on tmpfs the file's pages can
  // take the cipher's output directly, and a stream cannot be sized first.
  if (unnamed && regular && keptInMemory(ops, fd)) {
    writes.path = DataPath::kMapped;
    return writes;
  }
  struct statx stx;
  if (ops.statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &stx) != 0 ||
      (stx.stx_mask & STATX_DIOALIGN) == 0 || stx.stx_dio_mem_align == 0 ||
      stx.stx_dio_offset_align == 0) {
    return writes;
  }
  writes.path = DataPath::kDirect;
  writes.memAlign = stx.stx_dio_mem_align;
  writes.offsetAlign = stx.stx_dio_offset_align;
  return writes;
}

}  // namespace kaltor
