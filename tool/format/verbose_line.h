// SPDX-License-Identifier: MIT
// --verbose's lines on standard error, one per file finished and one per
// input --rm removed, as gzip -v names each file: said only once the output
// is in place and synced, so that a line is never a promise.
#pragma once

#include "tool/format/ending.h"

namespace kaltor {

// Turns the lines on or off for this process (off at its start).
void setVerboseLines(bool on);

// True when the lines are on.
bool verboseLines();

// The line for the input `shownIn`, whose output `shownOut` is finished.
inline RunEnding finishedLine(const char* shownIn, const char* shownOut) {
  RunEnding e{Ending::kFinished, shownIn};
  e.other = shownOut;
  return e;
}

// Says, where the lines are on, after clearing the progress line:
// "kaltor: IN -> OUT" for a finished output, "kaltor: IN: removed" for an
// input --rm removed.
void sayFinished(const char* shownIn, const char* shownOut);
void sayRemoved(const char* shownIn);

}  // namespace kaltor
