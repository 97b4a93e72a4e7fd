// SPDX-License-Identifier: MIT
#include "tool/output/direct_io.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kaltor {

// Chooses the path data takes to a new temporary file. The input's kind and size start the facts;
// dataWritesFor then looks up the store and the alignment only when chooseRoute asks for them.
DataWrites chooseDataWrites(const FileOps& ops, int fd, int inputFd, bool unnamed) {
  RunFacts facts;
  struct stat in;
  const bool regular =
      inputFd >= 0 && ops.fstatat(inputFd, "", &in, AT_EMPTY_PATH) == 0 && S_ISREG(in.st_mode);
  // An input that cannot be looked at is sized as a stream is: not at all.
  facts.input = regular ? InputKind::kRegular : InputKind::kStream;
  facts.inputBytes = regular ? in.st_size : 0;
  facts.way = unnamed ? Way::kUnnamedTemp : Way::kNamedTemp;
  return dataWritesFor(ops, fd, facts);
}

DataWrites dataWritesFor(const FileOps& ops, int fd, RunFacts facts) {
  DataWrites writes;
  struct statx stx {};
  // Each pass settles one unknown, store before alignment, so the third at the latest takes the
  // route's path.
  for (;;) {
    const Route route = chooseRoute(facts);
    if ((route.asks & kAskStore) != 0 && facts.store == FileStore::kUnknown) {
      facts.store = keptInMemory(ops, fd) ? FileStore::kMemory : FileStore::kDisk;
    } else if ((route.asks & kAskAlign) != 0 && facts.directAlign == Known::kUnknown) {
      // Success alone proves nothing: the mask says whether the fields were filled in, and zero
      // alignments mean no direct I/O on this file.
      const bool given = ops.statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &stx) == 0 &&
                         (stx.stx_mask & STATX_DIOALIGN) != 0 && stx.stx_dio_mem_align != 0 &&
                         stx.stx_dio_offset_align != 0;
      facts.directAlign = given ? Known::kYes : Known::kNo;
    } else {
      writes.path = route.path;
      break;
    }
  }
  if (writes.path == DataPath::kDirect) {
    writes.memAlign = stx.stx_dio_mem_align;
    writes.offsetAlign = stx.stx_dio_offset_align;
  }
  return writes;
}

}  // namespace kaltor
