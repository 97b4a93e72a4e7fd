// SPDX-License-Identifier: MIT
#include "tool/run/side_by_side.h"

#include <atomic>

#include "tool/run/helper_threads.h"

namespace kaltor {

namespace {

struct SharedWork {
  void (*work)(void*, std::size_t);
  void* jobs;
  std::size_t count;
  std::atomic<std::size_t> next;
};

void* takeJobs(void* arg) {
  auto* shared = static_cast<SharedWork*>(arg);
  for (;;) {
    const std::size_t i = shared->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= shared->count) return nullptr;
    shared->work(shared->jobs, i);
  }
}

}  // namespace

void runSideBySide(void (*work)(void* jobs, std::size_t i), void* jobs, std::size_t count,
                   int workers) {
  SharedWork shared{work, jobs, count, {0}};
  const int wanted = static_cast<std::size_t>(workers) < count ? workers : static_cast<int>(count);
  // The calling thread takes files too, and its signals stay its own.
  HelperThreads threads{};
  const bool helped = wanted > 1 && takeHelperThreads(&threads, wanted - 1);
  if (helped) {
    for (int t = 0; t < threads.count; ++t) {
      threads.list[t].body = takeJobs;
      threads.list[t].arg = &shared;
    }
    (void)startHelperThreads(&threads);
  }
  (void)takeJobs(&shared);
  if (helped) joinHelperThreads(&threads);
}

}  // namespace kaltor
