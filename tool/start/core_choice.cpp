// SPDX-License-Identifier: MIT
#include "tool/start/core_choice.h"

#include <stdlib.h>

#include "cipher/cipher_interface.h"

namespace kaltor {

RunEnding pinCoreFromEnvironment() {
  // As the library reads it: ignored in a set-user-ID or set-group-ID process.
  const char* name = secure_getenv("KALTOR_CORE");
  if (name == nullptr || name[0] == '\0') return {Ending::kDone};
  if (kaltor::cipher::pinCore(name) == kaltor::cipher::RESULT_OK) return {Ending::kDone};
  return {Ending::kUnknownCore, name};
}

}  // namespace kaltor
