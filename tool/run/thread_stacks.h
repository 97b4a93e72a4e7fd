// SPDX-License-Identifier: MIT
// Stacks for a run's helper threads, in one mapping beside run memory: each
// thread gets a signal stack and a stack, each above a guard page, so that an
// overflow faults instead of running into the next thread's memory. The pages
// a stack used hold copies of key and data; they are wiped when given back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kaltor {

// The reader and the workers call only the cipher, the file seam and the
// C library's locking; a signal stack holds one fault handler.
inline constexpr std::size_t kThreadStackBytes = 256 * 1024;
inline constexpr std::size_t kSignalStackBytes = 64 * 1024;

struct ThreadStacks {
  std::uint8_t* mapping;  // null when none was taken
  std::size_t mappingBytes;
  std::size_t regionBytes;  // a thread's guard page, signal stack, guard page, stack
};

// Takes stacks for `threads` threads; false, holding nothing, when the memory
// or its guard pages cannot be had.
bool takeThreadStacks(ThreadStacks* stacks, int threads);

// The lowest byte of thread `i`'s stack (kThreadStackBytes) and signal stack
// (kSignalStackBytes).
std::uint8_t* threadStack(const ThreadStacks& stacks, int i);
std::uint8_t* signalStack(const ThreadStacks& stacks, int i);

// Wipes the pages the stacks used and gives the mapping back; nothing when
// none was taken.
void giveBackThreadStacks(ThreadStacks* stacks);

}  // namespace kaltor
