#include "tool/run_memory.h"

#include <sys/mman.h>

#include <cerrno>

#include "cipher/wipe.h"

namespace kaltor {

void* takeRunMemory(std::size_t bytes) {
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  // Locked as each page is first touched: a small run does not fault in the
  // whole chunk up front. RLIMIT_MEMLOCK may be too small: then it swaps as
  // any page would.
  if (mlock2(memory, bytes, MLOCK_ONFAULT) != 0 && errno == EINVAL) (void)mlock(memory, bytes);
  (void)madvise(memory, bytes, MADV_DONTDUMP);
  return memory;
}

void giveBackRunMemory(void* memory, std::size_t bytes) {
  if (memory == nullptr) return;
  cipher::wipe(memory, bytes);
  munlock(memory, bytes);
  munmap(memory, bytes);
}

}  // namespace kaltor
