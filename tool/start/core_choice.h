// SPDX-License-Identifier: MIT
// The AES implementation the run uses, from the environment variable
// KALTOR_CORE: the one variable the tool reads. It changes which instructions
// run, never the bytes written.
#pragma once

#include "tool/format/ending.h"

namespace kaltor {

// When KALTOR_CORE is set and not empty, pins the library to the implementation
// it names (kaltor::cipher::pinCore). Returns Ending::kUnknownCore, naming it, when
// that name is unknown or cannot run here; kDone otherwise. Opens no file.
RunEnding pinCoreFromEnvironment();

}  // namespace kaltor
