// SPDX-License-Identifier: MIT
// The pieces of a pipelined run on their way from the reader through a worker
// to the writer: a ring of slots, each holding one chunk, passed on under one
// lock. The reader fills slots in order while fewer than the ring's size are
// unwritten; any worker ciphers any read slot; the writer takes them in the
// order read. Stopping wakes everyone, and a reader waiting on a pipe through
// the ring's stop descriptor.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "tool/io/file_ops.h"
#include "tool/run/run_plan.h"

namespace kaltor {

enum class SlotState { kFree, kRead, kCiphering, kReady };

struct Slot {
  std::uint8_t* bytes;  // the chunk
  Piece piece;
  SlotState state;
  long long index;  // the piece's place in the order read
};

struct SlotRing {
  const FileOps* ops;
  Slot* slots;
  long long count;
  std::size_t chunkBytes;
  std::uint8_t* chunks;  // run memory
  std::size_t chunkMapping;
  std::size_t slotMapping;
  pthread_mutex_t lock;
  pthread_cond_t readerWake;  // a slot was freed, or stopping
  pthread_cond_t workerWake;  // a piece was read, or stopping
  pthread_cond_t writerWake;  // the piece the writer waits for is ciphered
  long long readCount;        // pieces read
  long long claimCount;       // pieces taken by a worker
  long long writeCount;       // pieces finished by the writer
  bool stopping;
  bool readDone;  // the reader has made its last piece and reads no more
  int stopFd;     // readable once stopping; -1 when the reader needs none
};

// Takes a ring of two slots per worker, their chunks in run memory: chunks of
// `chunkBytes` (whole blocks), smaller when many workers would make them take
// too much. With
// `stopDescriptor` (an input that may wait for ever: a pipe, a terminal) it
// makes the stop descriptor through `ops`. The chunks start half a page into
// a page, clear of the kernel's slow copies, or with `toDevice` (written with
// O_DIRECT) on a page. False, holding nothing, when the memory cannot be had.
bool takeSlotRing(SlotRing* ring, const FileOps& ops, int workers, std::size_t chunkBytes,
                  bool stopDescriptor, bool toDevice);

// The bytes per chunk of a ring of `count` slots asked for `chunkBytes`:
// halved while the chunks would take more than 16 MiB (not below 4 KiB), and
// chunks larger than kChunkBytes (direct output's) halved, not below
// kChunkBytes, while they would take more than half of `lockable`, the memory
// the process may lock, so that they stay locked where the smaller ones would.
std::size_t ringChunkBytes(std::size_t chunkBytes, std::size_t count, std::size_t lockable);

// Gives back the chunks, wiped, the slots and the stop descriptor.
void giveBackSlotRing(SlotRing* ring);

// The reader's next slot to fill, once one is free; null once stopping.
Slot* nextFreeSlot(SlotRing* ring);
// Hands the filled `slot` with `piece` on to the workers.
void markRead(SlotRing* ring, Slot* slot, const Piece& piece);

// The next read slot, taken by the calling worker; null once stopping.
Slot* claimReadSlot(SlotRing* ring);
// Hands the ciphered `slot` on to the writer.
void markCiphered(SlotRing* ring, Slot* slot);

// The next slot in the order read, once ciphered.
Slot* nextCipheredSlot(SlotRing* ring);
// Gives the written `slot` back to the reader.
void markWritten(SlotRing* ring, Slot* slot);

// Stops the reader and the workers: every wait returns null, and the stop
// descriptor becomes readable while the reader may still be reading.
void stopSlotRing(SlotRing* ring);

}  // namespace kaltor
