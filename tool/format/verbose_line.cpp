// SPDX-License-Identifier: MIT
#include "tool/format/verbose_line.h"

#include "tool/format/messages.h"
#include "tool/format/progress_line.h"

namespace kaltor {

namespace {

bool gVerbose = false;

}  // namespace

void setVerboseLines(bool on) { gVerbose = on; }

bool verboseLines() { return gVerbose; }

void sayFinished(const char* shownIn, const char* shownOut) {
  // Tested before clearProgress, so that with the lines off the progress line stays as it is.
  if (!gVerbose) return;
  clearProgress();
  printEnding(finishedLine(shownIn, shownOut), MessageForm::kLong);
}

void sayRemoved(const char* shownIn) {
  if (!gVerbose) return;
  clearProgress();
  // A removal names the input alone, where finishedLine also sets `other` to the output.
  printEnding({Ending::kRemoved, shownIn}, MessageForm::kLong);
}

}  // namespace kaltor
