// SPDX-License-Identifier: MIT
#include "tool/run/threads.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "cipher/aes_impl.h"

namespace kaltor {

namespace {

std::atomic<int> pinned{0};

// Reads at most size - 1 bytes of the file `path` into `text`, terminated.
bool readSmallFile(const char* path, char* text, std::size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const ssize_t n = read(fd, text, size - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  return true;
}

// The smallest quota of the process's cgroup v2 and of every cgroup above it;
// 0 where none is set or the hierarchy cannot be read.
long cgroupCpus() {
  char line[4096];
  if (!readSmallFile("/proc/self/cgroup", line, sizeof line)) return 0;
  // The unified hierarchy's line is "0::/path".
  const char* path = std::strstr(line, "0::/");
  if (path != line && (path == nullptr || path[-1] != '\n')) return 0;
  path += 3;
  char dir[4096] = "/sys/fs/cgroup";
  const std::size_t rootLength = std::strlen(dir);
  const std::size_t pathLength = std::strcspn(path, "\n");
  if (rootLength + pathLength + sizeof "/cpu.max" > sizeof dir) return 0;
  std::memcpy(dir + rootLength, path, pathLength);
  std::size_t length = rootLength + pathLength;
  while (length > rootLength && dir[length - 1] == '/') --length;
  long least = 0;
  for (;;) {
    char file[4096 + 16];
    std::memcpy(file, dir, length);
    std::memcpy(file + length, "/cpu.max", sizeof "/cpu.max");
    char text[64];
    if (readSmallFile(file, text, sizeof text)) {
      const long cpus = cpusOfQuota(text);
      if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
    }
    if (length <= rootLength) break;
    while (length > rootLength && dir[length - 1] != '/') --length;
    while (length > rootLength && dir[length - 1] == '/') --length;
  }
  return least;
}

CoreKind coreKindOf(const char* coreName) {
  std::size_t count = 0;
  const kaltor::cipher::AesImpl* const* impls = kaltor::cipher::allImpls(&count);
  for (std::size_t i = 0; i < count; ++i) {
    const kaltor::cipher::AesImpl& impl = *impls[i];
    if (std::strcmp(impl.name, coreName) != 0) continue;
    if (impl.kind == kaltor::cipher::AesKind::hardware) return CoreKind::kInstructions;
    if (impl.kind == kaltor::cipher::AesKind::bitsliced && impl.batchBlocks <= 4)
      return CoreKind::kPortable;
  }
  return CoreKind::kSoftware;
}

}  // namespace

long cpusOfQuota(const char* cpuMax) {
  if (std::strncmp(cpuMax, "max", 3) == 0) return 0;
  char* end = nullptr;
  const long quota = std::strtol(cpuMax, &end, 10);
  if (end == cpuMax || quota <= 0 || *end != ' ') return 0;
  const long period = std::strtol(end, nullptr, 10);
  if (period <= 0) return 0;
  return (quota + period - 1) / period;
}

int parseThreadCount(const char* text) {
  int value = 0;
  if (text == nullptr || text[0] == '\0') return 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value > kMaxThreads) return 0;
  }
  return value;
}

RunEnding pinThreadsFromEnvironment() {
  // As KALTOR_CORE: ignored in a set-user-ID or set-group-ID process.
  const char* text = secure_getenv("KALTOR_THREADS");
  if (text == nullptr || text[0] == '\0') return {Ending::kDone};
  const int count = parseThreadCount(text);
  if (count == 0) return {Ending::kBadThreadCount};
  pinThreads(count);
  return {Ending::kDone};
}

void pinThreads(int count) { pinned.store(count, std::memory_order_relaxed); }

int usableCpus() {
  cpu_set_t set;
  long cpus = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  const long quota = cgroupCpus();
  if (quota > 0 && quota < cpus) cpus = quota;
  return cpus < 1 ? 1 : static_cast<int>(cpus);
}

void lookUpMachine(RunFacts* facts, const char* coreName) {
  facts->core = coreKindOf(coreName);
  facts->pinned = pinned.load(std::memory_order_relaxed);
  facts->cpus = facts->pinned > 0 ? 1 : usableCpus();
}

}  // namespace kaltor
