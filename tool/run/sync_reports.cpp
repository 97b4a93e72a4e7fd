// SPDX-License-Identifier: MIT
#include "tool/run/sync_reports.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace kaltor {

namespace {

bool fromRelease() {
  struct utsname u;
  if (uname(&u) != 0) return false;
  char* end = nullptr;
  const long major = std::strtol(u.release, &end, 10);
  if (end == u.release || *end != '.') return false;
  const char* rest = end + 1;
  const long minor = std::strtol(rest, &end, 10);
  if (end == rest) return false;
  return major > 5 || (major == 5 && minor >= 8);
}

}  // namespace

bool syncfsReportsErrors() {
  // Asked by the main thread only; a plain cache, as a guarded static would
  // need the C++ run-time library.
  static int known = -1;
  if (known < 0) known = fromRelease() ? 1 : 0;
  return known == 1;
}

}  // namespace kaltor
