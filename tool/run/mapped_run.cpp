// SPDX-License-Identifier: MIT
#include "tool/run/mapped_run.h"

#include <fcntl.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cipher/cipher_interface.h"
#include "cipher/wipe.h"
#include "tool/format/progress_line.h"
#include "tool/run/bus_guard.h"
#include "tool/run/helper_threads.h"

namespace kaltor {

namespace {

static_assert(kMapWindowBytes % 4096 == 0 && kMostMapWindowBytes % kMapWindowBytes == 0,
              "a window is whole pages");

// MADV_POPULATE_READ and _WRITE came with Linux 5.14; on an older kernel, or
// under an emulator that ignores them, the pages fault in one by one.
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// What the windows cover, in bytes of the data from its first byte.
struct Layout {
  long long inStart;   // the data's first byte in the input
  long long outStart;  // and in the output
  long long whole;     // bytes ciphered in the windows: whole blocks
  long long window;    // bytes per window
  long long windows;
};

struct Shared {
  MappedRun run;
  Layout layout;
  std::size_t pageBytes;
  std::atomic<long long> next;  // the next window to take
  std::atomic<bool> failed;
  std::atomic<int> firstFailure;  // how the first failed window ended (a PieceAfter)
  std::atomic<int> firstError;
};

struct Mapping {
  std::uint8_t* base;
  std::size_t bytes;
  std::uint8_t* at;  // the range asked for, inside it
};

bool mapRange(const FileOps& ops, Mapping* m, int fd, long long offset, std::size_t bytes,
              bool writable, std::size_t pageBytes) {
  const long long from =
      offset / static_cast<long long>(pageBytes) * static_cast<long long>(pageBytes);
  const auto lead = static_cast<std::size_t>(offset - from);
  m->bytes = lead + bytes;
  void* p = ops.mmap(nullptr, m->bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                     fd, from);
  if (p == MAP_FAILED) return false;
  m->base = static_cast<std::uint8_t*>(p);
  m->at = m->base + lead;
  // Its pages are touched once: unmapping them then leaves them where they
  // are on the kernel's lists, rather than moving each to the active list
  // under the list's lock.
  (void)ops.madvise(m->base, m->bytes, MADV_SEQUENTIAL);
  return true;
}

void unmap(const FileOps& ops, const Mapping& m) { ops.munmap(m.base, m.bytes); }

// The reason a window of the output could not be had: the file system's own
// answer for allocating that range (ENOSPC on a full tmpfs), else EIO.
int outputReason(const Shared& s, long long offset, std::size_t bytes) {
  if (s.run.ops->fallocate(s.run.outFd, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(bytes)) !=
      0) {
    return errno;
  }
  return EIO;
}

// The input's length now is shorter than the data needs: it was cut.
bool inputCut(const Shared& s, long long end) {
  struct stat st;
  return s.run.ops->fstatat(s.run.inFd, "", &st, AT_EMPTY_PATH) != 0 || st.st_size < end;
}

void fail(Shared* s, PieceAfter after, int error) {
  bool expected = false;
  if (s->failed.compare_exchange_strong(expected, true)) {
    s->firstFailure.store(static_cast<int>(after));
    s->firstError.store(error);
  }
}

// Reads up to `count` bytes at `offset` of `fd` into `to`, fewer only at the
// end of the file; the bytes read, or the errno of a failure negated.
ssize_t readAt(const FileOps& ops, int fd, long long offset, std::uint8_t* to, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ops.pread(fd, to + got, count - got, offset + static_cast<long long>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// The cipher calls of a window, a chunk at a time, each chunk's output pages
// given to the file just before: the kernel zeroes a new tmpfs page, and a
// chunk's zeroed pages are still in the cache when the cipher overwrites them,
// where a whole window's would have gone out to memory and come back.
// Enciphering reads the plaintext from the input's mapping, so that none of
// it is ever in the output's pages, which are not locked; deciphering reads
// the ciphertext into the output's pages and deciphers it there, a third
// faster than from a mapping (bench/README.md). Apart from the frame that set
// the landing, so that nothing it changes needs to survive the jump. kNext,
// or how it failed with the errno in `*error`.
[[gnu::noinline]] PieceAfter cipherWindow(const Shared& s, const Mapping& in, const Mapping& out,
                                          long long inOffset, std::size_t bytes, int* error) {
  const DataCipher& records = s.run.records;
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t step = std::min(kChunkBytes, bytes - done);
    std::uint8_t* to = out.at + done;
    // Whole pages around the chunk: a page shared with the next chunk is
    // given twice, which costs nothing once it is there.
    std::uint8_t* first = to - reinterpret_cast<std::uintptr_t>(to) % s.pageBytes;
    const std::size_t span = (to + step - first + s.pageBytes - 1) / s.pageBytes * s.pageBytes;
    if (s.run.ops->madvise(first, span, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) {
      *error = 0;
      return PieceAfter::kWriteFailed;
    }
    const int bits = static_cast<int>(step * 8);
    if (records.decipher) {
      const ssize_t got =
          readAt(*s.run.ops, s.run.inFd, inOffset + static_cast<long long>(done), to, step);
      if (got != static_cast<ssize_t>(step)) {
        *error = got < 0 ? static_cast<int>(-got) : 0;
        // The kernel's copy into a page the output's file system has none
        // for (qemu-user ignores the populating) fails as EFAULT, not SIGBUS.
        return *error == EFAULT ? PieceAfter::kWriteFailed : PieceAfter::kReadFailed;
      }
      kaltor::cipher::decryptBlocks(records.ecb, records.key, to, bits, to);
    } else {
      kaltor::cipher::encryptBlocks(records.ecb, records.key, in.at + done, bits, to);
    }
    done += step;
  }
  return PieceAfter::kNext;
}

// Ciphers window `k`; false, with the failure recorded, when it cannot.
bool runWindow(Shared* s, long long k) {
  const Layout& l = s->layout;
  const long long a = k * l.window;
  const auto bytes = static_cast<std::size_t>(std::min<long long>(l.window, l.whole - a));
  const long long inEnd = l.inStart + a + static_cast<long long>(bytes);
  const bool mapsInput = !s->run.records.decipher;
  const FileOps& ops = *s->run.ops;
  Mapping in{nullptr, 0, nullptr};
  Mapping out;
  if (mapsInput && !mapRange(ops, &in, s->run.inFd, l.inStart + a, bytes, false, s->pageBytes)) {
    fail(s, PieceAfter::kReadFailed, errno);
    return false;
  }
  if (!mapRange(ops, &out, s->run.outFd, l.outStart + a, bytes, true, s->pageBytes)) {
    const int error = errno;
    if (mapsInput) unmap(ops, in);
    fail(s, PieceAfter::kWriteFailed, error);
    return false;
  }
  bool done = false;
  if (mapsInput && ops.madvise(in.base, in.bytes, MADV_POPULATE_READ) != 0 && errno != EINVAL) {
    fail(s, PieceAfter::kReadFailed, inputCut(*s, inEnd) ? 0 : errno);
  } else {
    sigjmp_buf landing;
    if (sigsetjmp(landing, 1) == 0) {
      setBusLanding(&landing);
      int error = 0;
      const PieceAfter after = cipherWindow(*s, in, out, l.inStart + a, bytes, &error);
      clearBusLanding();
      if (after == PieceAfter::kNext) {
        done = true;
        progressBytes(static_cast<long long>(bytes));
      } else if (after == PieceAfter::kWriteFailed) {
        fail(s, after, outputReason(*s, l.outStart + a, bytes));
      } else {
        // Deciphering: a file cut under the run reads short.
        fail(s, error == 0 && inputCut(*s, inEnd) ? PieceAfter::kCutShort : after, error);
      }
    } else if (inputCut(*s, inEnd)) {
      // A file that changed size, as the buffered run says it: no call failed.
      fail(s, s->run.records.decipher ? PieceAfter::kCutShort : PieceAfter::kReadFailed, 0);
    } else {
      fail(s, PieceAfter::kWriteFailed, outputReason(*s, l.outStart + a, bytes));
    }
  }
  if (mapsInput) unmap(ops, in);
  unmap(ops, out);
  return done;
}

void* windowsMain(void* arg) {
  auto* s = static_cast<Shared*>(arg);
  while (!s->failed.load(std::memory_order_relaxed)) {
    const long long k = s->next.fetch_add(1);
    if (k >= s->layout.windows || !runWindow(s, k)) break;
  }
  return nullptr;
}

void runWindows(Shared* s, int workers) {
  BusGuard guard;
  installBusGuard(&guard);
  HelperThreads threads;
  const int helpers = static_cast<int>(std::min<long long>(workers, s->layout.windows)) - 1;
  bool started = false;
  if (helpers > 0 && takeHelperThreads(&threads, helpers)) {
    for (int i = 0; i < threads.count; ++i) {
      threads.list[i].body = windowsMain;
      threads.list[i].arg = s;
    }
    startHelperThreads(&threads);  // those that started share the windows
    started = true;
  }
  windowsMain(s);
  if (started) joinHelperThreads(&threads);
  removeBusGuard(&guard);
}

// Writes `count` bytes of `buf` at `offset` of the output; 0, or the errno.
int writeAt(const MappedRun& run, long long offset, const std::uint8_t* buf, std::size_t count) {
  if (run.ops->lseek(run.outFd, offset, SEEK_SET) < 0) return errno;
  return writeAll(*run.ops, run.outFd, buf, count).error;
}

// The last block, part of one, by the calling thread after the windows: read
// through the descriptor, zero-filled when enciphering, and written there.
MappedEnd runTail(const MappedRun& run, const Layout& l, long long size, long long total) {
  std::uint8_t block[17];
  std::memset(block, 0, sizeof block);
  MappedEnd end{PieceAfter::kDone, 0, size};
  const DataCipher& r = run.records;
  if (!r.decipher) {
    const auto tail = static_cast<std::size_t>(size - l.whole);
    // One byte past the size: a file that grew is not the size recorded.
    const ssize_t got = readAt(*run.ops, run.inFd, l.inStart + l.whole, block, tail + 1);
    if (got != static_cast<ssize_t>(tail)) {
      end = {PieceAfter::kReadFailed, got < 0 ? static_cast<int>(-got) : 0, size};
    } else if (tail > 0) {
      kaltor::cipher::encryptBlocks(r.ecb, r.key, block, 128, block);
      if (const int error = writeAt(run, l.outStart + l.whole, block, 16)) {
        end = {PieceAfter::kWriteFailed, error, size};
      }
    }
  } else if (size > l.whole) {
    const ssize_t got = readAt(*run.ops, run.inFd, l.inStart + l.whole, block, 16);
    if (got < 0) {
      end = {PieceAfter::kReadFailed, static_cast<int>(-got), size};
    } else if (got != 16) {
      end = {PieceAfter::kCutShort, 0, l.whole + got};
    } else {
      kaltor::cipher::decryptBlocks(r.ecb, r.key, block, 128, block);
      const auto rest = static_cast<std::size_t>(size - l.whole);
      if (const int error = writeAt(run, l.outStart + l.whole, block, rest)) {
        end = {PieceAfter::kWriteFailed, error, size};
      }
    }
  }
  kaltor::cipher::wipe(block, sizeof block);
  if (end.after == PieceAfter::kDone && run.ops->lseek(run.outFd, total, SEEK_SET) < 0) {
    end = {PieceAfter::kWriteFailed, errno, size};
  }
  return end;
}

// False when the file system of `fd` has no mappings of its files (ENODEV);
// a page is mapped and given back to find out.
bool canMap(const FileOps& ops, int fd, int prot, std::size_t pageBytes) {
  void* p = ops.mmap(nullptr, pageBytes, prot, MAP_SHARED, fd, 0);
  if (p != MAP_FAILED) {
    ops.munmap(p, pageBytes);
    return true;
  }
  return errno != ENODEV;
}

// runMapped, once both files are known to map.
MappedEnd runWhole(const MappedRun& run, const RunPlan& plan, int workers, std::size_t pageBytes) {
  const FileOps& ops = *run.ops;
  const off_t inAt = ops.lseek(run.inFd, 0, SEEK_CUR);
  const off_t outAt = ops.lseek(run.outFd, 0, SEEK_CUR);
  struct stat st;
  if (inAt < 0 || ops.fstatat(run.inFd, "", &st, AT_EMPTY_PATH) != 0) {
    return {PieceAfter::kReadFailed, errno, 0};
  }
  if (outAt < 0) return {PieceAfter::kWriteFailed, errno, 0};
  const long long size = plan.size;
  const long long holds = std::max<long long>(0, st.st_size - inAt);
  const long long blocks = (size + 15) / 16 * 16;
  Layout l{inAt, outAt, 0, 0, 0};
  long long total;
  l.whole = size / 16 * 16;
  if (!plan.decipher) {
    if (holds < size) return {PieceAfter::kReadFailed, 0, holds};
    total = outAt + blocks;
  } else {
    // Never committed: nothing of it needs writing.
    if (holds < blocks) return {PieceAfter::kCutShort, 0, holds};
    total = outAt + size;
  }
  l.window = static_cast<long long>(mapWindowBytes(l.whole, std::max(workers, 1)));
  l.windows = (l.whole + l.window - 1) / l.window;
  if (ops.ftruncate(run.outFd, total) != 0) return {PieceAfter::kWriteFailed, errno, 0};
  Shared s{run, l, pageBytes, {0}, {false}, {0}, {0}};
  if (l.windows > 0) runWindows(&s, std::max(workers, 1));
  if (s.failed.load()) {
    const auto after = static_cast<PieceAfter>(s.firstFailure.load());
    long long held = 0;
    if (after == PieceAfter::kCutShort && ops.fstatat(run.inFd, "", &st, AT_EMPTY_PATH) == 0) {
      held = std::max<long long>(0, st.st_size - inAt);
    }
    return {after, s.firstError.load(), held};
  }
  MappedEnd end = runTail(run, l, size, total);
  // A cut inside the last page of a window reads as zeros, not as a fault.
  if (end.after == PieceAfter::kDone && inputCut(s, inAt + (plan.decipher ? blocks : size))) {
    end = plan.decipher ? MappedEnd{PieceAfter::kCutShort, 0, l.whole}
                        : MappedEnd{PieceAfter::kReadFailed, 0, size};
  }
  return end;
}

}  // namespace

std::size_t mapWindowBytes(long long whole, int workers) {
  std::size_t window = kMapWindowBytes;
  while (window < kMostMapWindowBytes &&
         whole / static_cast<long long>(2 * window) >= 4LL * workers) {
    window *= 2;
  }
  return window;
}

std::optional<MappedEnd> runMapped(const MappedRun& run, const RunPlan& plan, int workers) {
  const auto pageBytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (!canMap(*run.ops, run.outFd, PROT_READ | PROT_WRITE, pageBytes) ||
      (!plan.decipher && !canMap(*run.ops, run.inFd, PROT_READ, pageBytes))) {
    return std::nullopt;
  }
  return runWhole(run, plan, workers, pageBytes);
}

}  // namespace kaltor
