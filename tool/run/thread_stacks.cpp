// SPDX-License-Identifier: MIT
#include "tool/run/thread_stacks.h"

#include <sys/mman.h>

#include "tool/run/run_memory.h"

namespace kaltor {

// Lays the stacks of all threads in one mapping of equal regions, so a stack's place follows from
// the thread's index and one munmap frees them. Taking protects the page below each stack; giving
// back lifts that before it wipes.
bool takeThreadStacks(ThreadStacks* stacks, int threads) {
  const std::size_t page = pageBytes();
  stacks->regionBytes =
      2 * page + roundUpToPages(kSignalStackBytes) + roundUpToPages(kThreadStackBytes);
  stacks->mappingBytes = stacks->regionBytes * static_cast<std::size_t>(threads);
  stacks->mapping = static_cast<std::uint8_t*>(mapPages(stacks->mappingBytes));
  if (stacks->mapping == nullptr) return false;
  for (int i = 0; i < threads; ++i) {
    if (mprotect(signalStack(*stacks, i) - page, page, PROT_NONE) != 0 ||
        mprotect(threadStack(*stacks, i) - page, page, PROT_NONE) != 0) {
      // Works with only some guards set, since it makes the whole mapping writable first.
      giveBackThreadStacks(stacks);
      return false;
    }
  }
  return true;
}

// With 4 KiB pages a region is 328 KiB: thread 1's signal stack starts at 332 KiB, its stack at
// 400 KiB.
std::uint8_t* signalStack(const ThreadStacks& stacks, int i) {
  return stacks.mapping + stacks.regionBytes * static_cast<std::size_t>(i) + pageBytes();
}

std::uint8_t* threadStack(const ThreadStacks& stacks, int i) {
  return signalStack(stacks, i) + roundUpToPages(kSignalStackBytes) + pageBytes();
}

void giveBackThreadStacks(ThreadStacks* stacks) {
  if (stacks->mapping == nullptr) return;
  // Guard pages cannot be read; mincore and the wipe skip them once writable
  // again.
  mprotect(stacks->mapping, stacks->mappingBytes, PROT_READ | PROT_WRITE);
  wipeTouched(stacks->mapping, stacks->mappingBytes);
  munmap(stacks->mapping, stacks->mappingBytes);
  stacks->mapping = nullptr;
}

}  // namespace kaltor
