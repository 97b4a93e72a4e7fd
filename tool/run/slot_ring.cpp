// SPDX-License-Identifier: MIT
#include "tool/run/slot_ring.h"

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "cipher/wipe.h"
#include "tool/run/run_memory.h"

namespace kaltor {

namespace {

// The most the chunks may take together: with many workers the chunks get
// smaller instead (two per worker always).
constexpr std::size_t kMostChunkMemory = 16 * 1024 * 1024;
constexpr std::size_t kLeastChunkBytes = 4096;

// Where in a page each chunk starts. The kernel's copies into and out of a
// chunk run at full speed only when the destination does not lie a little
// above the source modulo 4096 (a store then seems to feed the next loads): a
// page-aligned chunk made enciphering on tmpfs, whose writes start 16 bytes
// into a page, take 1.5 times as long as deciphering, whose reads do. Half a
// page away from both keeps every copy clear of it. Chunks that go to the
// device with O_DIRECT start on a page: there the kernel copies nothing, and
// half a page in, every page of a write was two pieces of a request; on ext4
// on a virtual disk 256 MiB took 1.3 s where page-aligned chunks took 0.33 s,
// dd's 4 MiB direct writes 0.31 s.
constexpr std::size_t kChunkPageOffset = 2048;

// RLIMIT_MEMLOCK, which binds a process without CAP_IPC_LOCK (root has it
// unless it was dropped; then locking fails and the chunks are only unlocked).
std::size_t lockableBytes() {
  struct rlimit limit;
  if (geteuid() == 0 || getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

std::size_t ringChunkBytes(std::size_t chunkBytes, std::size_t count, std::size_t lockable) {
  while (chunkBytes > kLeastChunkBytes && chunkBytes * count > kMostChunkMemory) chunkBytes /= 2;
  while (chunkBytes > kChunkBytes && chunkBytes * count > lockable / 2) chunkBytes /= 2;
  return chunkBytes;
}

bool takeSlotRing(SlotRing* ring, const FileOps& ops, int workers, std::size_t chunkBytes,
                  bool stopDescriptor, bool toDevice) {
  const std::size_t pageOffset = toDevice ? 0 : kChunkPageOffset;
  std::memset(ring, 0, sizeof *ring);
  ring->ops = &ops;
  ring->stopFd = -1;
  ring->count = 2LL * workers;
  const auto count = static_cast<std::size_t>(ring->count);
  ring->chunkBytes = ringChunkBytes(chunkBytes, count, lockableBytes());
  ring->chunkMapping = roundUpToPages(pageOffset + ring->chunkBytes * count);
  ring->slotMapping = roundUpToPages(sizeof(Slot) * count);
  ring->chunks = static_cast<std::uint8_t*>(takeRunMemory(ring->chunkMapping));
  ring->slots = static_cast<Slot*>(mapPages(ring->slotMapping));
  if (ring->chunks == nullptr || ring->slots == nullptr) {
    giveBackSlotRing(ring);
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    ring->slots[i] =
        Slot{ring->chunks + pageOffset + i * ring->chunkBytes, Piece{}, SlotState::kFree, 0};
  }
  pthread_mutex_init(&ring->lock, nullptr);
  pthread_cond_init(&ring->readerWake, nullptr);
  pthread_cond_init(&ring->workerWake, nullptr);
  pthread_cond_init(&ring->writerWake, nullptr);
  // Without it a reader waiting on a pipe keeps a failed run waiting for the
  // pipe's writer.
  if (stopDescriptor) {
    ring->stopFd = ops.eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without one, a write error would wait for the pipe's writer to end: such a
    // run goes on one thread instead.
    if (ring->stopFd < 0) {
      giveBackSlotRing(ring);
      return false;
    }
  }
  return true;
}

void giveBackSlotRing(SlotRing* ring) {
  if (ring->stopFd >= 0) ring->ops->close(ring->stopFd);
  if (ring->slots != nullptr) {
    pthread_cond_destroy(&ring->writerWake);
    pthread_cond_destroy(&ring->workerWake);
    pthread_cond_destroy(&ring->readerWake);
    pthread_mutex_destroy(&ring->lock);
    munmap(ring->slots, ring->slotMapping);
  }
  giveBackRunMemory(ring->chunks, ring->chunkMapping);
  kaltor::cipher::wipe(ring, sizeof *ring);
}

Slot* nextFreeSlot(SlotRing* ring) {
  pthread_mutex_lock(&ring->lock);
  while (!ring->stopping && ring->readCount - ring->writeCount >= ring->count) {
    pthread_cond_wait(&ring->readerWake, &ring->lock);
  }
  Slot* slot = ring->stopping ? nullptr : &ring->slots[ring->readCount % ring->count];
  pthread_mutex_unlock(&ring->lock);
  return slot;
}

void markRead(SlotRing* ring, Slot* slot, const Piece& piece) {
  pthread_mutex_lock(&ring->lock);
  slot->piece = piece;
  slot->index = ring->readCount++;
  slot->state = SlotState::kRead;
  ring->readDone = piece.after != PieceAfter::kNext;
  pthread_cond_signal(&ring->workerWake);
  pthread_mutex_unlock(&ring->lock);
}

Slot* claimReadSlot(SlotRing* ring) {
  pthread_mutex_lock(&ring->lock);
  while (!ring->stopping && ring->claimCount == ring->readCount) {
    pthread_cond_wait(&ring->workerWake, &ring->lock);
  }
  Slot* slot = nullptr;
  if (!ring->stopping) {
    slot = &ring->slots[ring->claimCount++ % ring->count];
    slot->state = SlotState::kCiphering;
  }
  pthread_mutex_unlock(&ring->lock);
  return slot;
}

void markCiphered(SlotRing* ring, Slot* slot) {
  pthread_mutex_lock(&ring->lock);
  slot->state = SlotState::kReady;
  if (slot->index == ring->writeCount) pthread_cond_signal(&ring->writerWake);
  pthread_mutex_unlock(&ring->lock);
}

Slot* nextCipheredSlot(SlotRing* ring) {
  pthread_mutex_lock(&ring->lock);
  Slot* slot = &ring->slots[ring->writeCount % ring->count];
  while (slot->state != SlotState::kReady) pthread_cond_wait(&ring->writerWake, &ring->lock);
  pthread_mutex_unlock(&ring->lock);
  return slot;
}

void markWritten(SlotRing* ring, Slot* slot) {
  pthread_mutex_lock(&ring->lock);
  slot->state = SlotState::kFree;
  ++ring->writeCount;
  pthread_cond_signal(&ring->readerWake);
  pthread_mutex_unlock(&ring->lock);
}

void stopSlotRing(SlotRing* ring) {
  pthread_mutex_lock(&ring->lock);
  ring->stopping = true;
  pthread_cond_broadcast(&ring->readerWake);
  pthread_cond_broadcast(&ring->workerWake);
  const bool reading = !ring->readDone;
  pthread_mutex_unlock(&ring->lock);
  if (reading && ring->stopFd >= 0) {
    const std::uint64_t one = 1;
    (void)!ring->ops->write(ring->stopFd, &one, sizeof one);
  }
}

}  // namespace kaltor
