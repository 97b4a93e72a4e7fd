#include "tool/start/core_choice.h"

#include <stdlib.h>

#include "cipher/cipher_interface.h"
#include "tool/format/messages.h"

namespace kaltor {

bool pinCoreFromEnvironment() {
  // As the library reads it: ignored in a set-user-ID or set-group-ID process.
  const char* name = secure_getenv("KALTOR_CORE");
  if (name == nullptr || name[0] == '\0') return true;
  if (cipher::pinCore(name) == cipher::RESULT_OK) return true;
  printUnknownCore(name);
  return false;
}

}  // namespace kaltor
