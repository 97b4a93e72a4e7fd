// SPDX-License-Identifier: MIT
#include "tool/run/old_output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "tool/io/file_ops.h"
#include "tool/route/route.h"
#include "tool/run/thread_signals.h"

namespace kaltor {

namespace {

// Lets a helper thread drop a file's cached pages while the caller works on. Starting checks the
// descriptor and the route first; finishing joins the thread. Both threads share the
// OldOutputDrop, so it and its descriptor must stay valid until finishing returns.
void* dropPages(void* arg) {
  const auto* drop = static_cast<const OldOutputDrop*>(arg);
  (void)posix_fadvise(drop->fd, 0, 0, POSIX_FADV_DONTNEED);
  return nullptr;
}

}  // namespace

void startDroppingOldOutput(OldOutputDrop* drop, int fd) {
  drop->started = false;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  RunFacts facts;
  facts.oldBytes = st.st_size;
  Route route = chooseRoute(facts);
  // The store is looked up only if the first route asks for it.
  if ((route.asks & kAskOldStore) != 0) {
    facts.oldStore = hasDiskBehind(fd) ? FileStore::kDisk : FileStore::kUnknown;
    route = chooseRoute(facts);
  }
  if (!route.dropOldOutput) return;
  const ThreadSignalsHeld held;
  // Set before the thread exists, as dropPages reads it.
  drop->fd = fd;
  drop->started = pthread_create(&drop->thread, nullptr, dropPages, drop) == 0;
}

void finishDroppingOldOutput(OldOutputDrop* drop) {
  if (drop->started) pthread_join(drop->thread, nullptr);
  // Cleared so that a second call cannot join the same thread again.
  drop->started = false;
}

}  // namespace kaltor
