// SPDX-License-Identifier: MIT
#include "tool/output/output_way.h"

namespace kaltor {

bool takesEveryStream(const OutputFile&, const FileOps&) { return true; }

bool takesNoStream(const OutputFile&, const FileOps&) { return false; }

// Fits a way whose abort already discards the bytes, or that takes no stream.
void leaveStream(const OutputFile&, const FileOps&) {}

}  // namespace kaltor
