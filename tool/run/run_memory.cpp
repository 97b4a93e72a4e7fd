// SPDX-License-Identifier: MIT
#include "tool/run/run_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "cipher/wipe.h"

namespace kaltor {

std::size_t pageBytes() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

std::size_t roundUpToPages(std::size_t bytes) {
  const std::size_t page = pageBytes();
  return (bytes + page - 1) / page * page;
}

void* mapPages(std::size_t bytes) {
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  (void)madvise(memory, bytes, MADV_DONTDUMP);
  return memory;
}

void* takeRunMemory(std::size_t bytes) {
  void* memory = mapPages(bytes);
  if (memory == nullptr) return nullptr;
  // Locked as each page is first touched: a small run does not fault in the
  // whole chunk up front. RLIMIT_MEMLOCK may be too small: then it swaps as
  // any page would.
  if (mlock2(memory, bytes, MLOCK_ONFAULT) != 0 && errno == EINVAL) (void)mlock(memory, bytes);
  return memory;
}

void wipeTouched(void* memory, std::size_t bytes) {
  auto* at = static_cast<std::uint8_t*>(memory);
  const std::size_t page = pageBytes();
  unsigned char resident[256];
  for (std::size_t done = 0; done < bytes; done += sizeof resident * page) {
    const std::size_t span =
        bytes - done < sizeof resident * page ? bytes - done : sizeof resident * page;
    if (mincore(at + done, span, resident) != 0) {
      kaltor::cipher::wipe(at + done, span);
      continue;
    }
    for (std::size_t i = 0; i * page < span; ++i) {
      const std::size_t length = span - i * page < page ? span - i * page : page;
      if ((resident[i] & 1) != 0) kaltor::cipher::wipe(at + done + i * page, length);
    }
  }
}

void giveBackRunMemory(void* memory, std::size_t bytes) {
  if (memory == nullptr) return;
  wipeTouched(memory, bytes);
  munlock(memory, bytes);
  munmap(memory, bytes);
}

}  // namespace kaltor
