// SPDX-License-Identifier: MIT
// Dropping the cached pages of the output a run replaces, on a helper thread
// while the run goes on: once the new file is renamed over it, the kernel
// would otherwise drop them all at that moment, on the run's time.
#pragma once

#include <pthread.h>

namespace kaltor {

struct OldOutputDrop {
  pthread_t thread;
  int fd;
  bool started;
};

// Starts dropping the cached pages of the old output open as `fd` (-1: none)
// where the route says so (route.h: a regular file of kOldOutputDropBytes or
// more on a file system with a device behind it, not tmpfs, whose pages are
// the file). Its content stays whole: only clean copies of it leave the cache.
void startDroppingOldOutput(OldOutputDrop* drop, int fd);

// Waits for the drop, if one was started.
void finishDroppingOldOutput(OldOutputDrop* drop);

}  // namespace kaltor
