// SPDX-License-Identifier: MIT
#include "tool/io/memory.h"

#include <atomic>
#include <cstdlib>

namespace kaltor {

namespace {

// Both 0 outside tests; relaxed: a count, read by the thread that set it.
std::atomic<long long> gMade{0};
std::atomic<long long> gFailFrom{0};

}  // namespace

void* allocate(std::size_t bytes) {
  const long long made = gMade.fetch_add(1, std::memory_order_relaxed) + 1;
  const long long from = gFailFrom.load(std::memory_order_relaxed);
  if (from != 0 && made >= from) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void release(void* memory) { std::free(memory); }

long long failAllocationsFrom(long long nth) {
  const long long made = gMade.exchange(0, std::memory_order_relaxed);
  gFailFrom.store(nth, std::memory_order_relaxed);
  return made;
}

}  // namespace kaltor
