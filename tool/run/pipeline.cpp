// SPDX-License-Identifier: MIT
#include "tool/run/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "cipher/wipe.h"
#include "tool/run/helper_threads.h"
#include "tool/run/slot_ring.h"

namespace kaltor {

namespace {

struct Pipeline {
  DataRun run;
  RunPlan plan;  // the reader's
  SlotRing ring;
  int readStopFd;  // the ring's stop descriptor, or -1 where the reader needs none
};

void* readerMain(void* arg) {
  auto* p = static_cast<Pipeline*>(arg);
  while (Slot* slot = nextFreeSlot(&p->ring)) {
    const std::size_t asked = nextRead(p->plan, p->ring.chunkBytes);
    Piece piece{0, 0, PieceAfter::kDone};
    if (asked > 0) {
      // A reader waiting on a pipe gives up once the run is stopping, where a
      // one-thread run would not have read on.
      const std::optional<ssize_t> got =
          readFullUnlessStopped(*p->run.ops, p->run.inFd, slot->bytes, asked, p->readStopFd);
      if (!got) break;
      piece = takePiece(&p->plan, asked, *got);
    }
    markRead(&p->ring, slot, piece);
    if (piece.after != PieceAfter::kNext) break;
  }
  return nullptr;
}

void* workerMain(void* arg) {
  auto* p = static_cast<Pipeline*>(arg);
  while (Slot* slot = claimReadSlot(&p->ring)) {
    cipherPiece(p->run.records, slot->bytes, slot->piece);
    markCiphered(&p->ring, slot);
  }
  return nullptr;
}

// Finishes the pieces in the order read until one ends the run; returns how.
// A read's errno comes in its piece, through the ring: the reader's thread
// has an errno of its own.
DataEnd writePieces(Pipeline* p, long long* readBytes) {
  for (;;) {
    Slot* slot = nextCipheredSlot(&p->ring);
    const DataEnd end = finishPiece(p->run.writer, slot->bytes, slot->piece, readBytes);
    markWritten(&p->ring, slot);
    if (end.after != PieceAfter::kNext) return end;
  }
}

}  // namespace

std::optional<DataEnd> runPipeline(const DataRun& run, RunPlan plan, int workers,
                                   long long* readBytes) {
  if (workers < 1) workers = 1;
  Pipeline p{run, plan, {}, -1};
  struct stat st;
  const bool mayWaitForEver =
      run.ops->fstatat(run.inFd, "", &st, AT_EMPTY_PATH) == 0 && !S_ISREG(st.st_mode);
  const bool toDevice = run.writer->writes.path == DataPath::kDirect;
  if (!takeSlotRing(&p.ring, *run.ops, workers, run.chunkBytes, mayWaitForEver, toDevice))
    return std::nullopt;
  // poll never shows a descriptor open only for writing readable, while its
  // read fails at once: that one is read without waiting. Asked once, not
  // per chunk.
  if (p.ring.stopFd >= 0 && !openOnlyForWriting(*run.ops, run.inFd)) p.readStopFd = p.ring.stopFd;
  HelperThreads threads;
  if (!takeHelperThreads(&threads, workers + 1)) {
    giveBackSlotRing(&p.ring);
    return std::nullopt;
  }
  for (int i = 0; i < threads.count; ++i) {
    // The last one is the reader.
    threads.list[i].body = i == workers ? readerMain : workerMain;
    threads.list[i].arg = &p;
  }
  std::optional<DataEnd> status;
  if (startHelperThreads(&threads)) status = writePieces(&p, readBytes);
  stopSlotRing(&p.ring);
  joinHelperThreads(&threads);
  giveBackSlotRing(&p.ring);
  kaltor::cipher::wipe(&p, sizeof p);
  return status;
}

}  // namespace kaltor
