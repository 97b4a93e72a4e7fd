// SPDX-License-Identifier: MIT
#include "tool/output/output_way.h"

namespace kaltor {

// Maps a route's way to the one shared record for it, and supplies the stock stream entries that
// records can point to.
const OutputWay* wayRecord(Way way) {
  switch (way) {
    case Way::kInPlace:
      return &kWriteInPlace;
    case Way::kNamedTemp:
      return &kWriteNamedTemp;
    case Way::kUnnamedTemp:
      return &kWriteUnnamedTemp;
    case Way::kKeptInode:
      return &kWriteKeptInode;
    case Way::kSpool:
      return &kWriteSpool;
    case Way::kNone:
    case Way::kDirect:
      break;
  }
  // Also reached by a value that matches no case, so the result is never null.
  return &kWriteDirect;
}

bool takesEveryStream(const OutputFile&, const FileOps&) { return true; }

bool takesNoStream(const OutputFile&, const FileOps&) { return false; }

// An empty body lets undoStream be called without a null test.
void leaveStream(const OutputFile&, const FileOps&) {}

}  // namespace kaltor
