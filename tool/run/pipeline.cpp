#include "tool/run/pipeline.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cipher/wipe.h"
#include "tool/run/run_memory.h"
#include "tool/run/thread_signals.h"

namespace kaltor {

namespace {

enum class SlotState {
  kFree,
  kRead,  // read, for a worker to cipher
  kCiphering,
  kReady,  // ciphered, for the writer
};

// The most the chunks may take together: with many workers the chunks get
// smaller instead (two per worker always).
constexpr std::size_t kMostChunkMemory = 16 * 1024 * 1024;
constexpr std::size_t kLeastChunkBytes = 4096;

// The reader and the workers call only the cipher, the file seam and the
// C library's locking; a signal stack holds one fault handler.
constexpr std::size_t kStackBytes = 256 * 1024;
constexpr std::size_t kSignalStackBytes = 64 * 1024;

// Where in a page each chunk starts. The kernel's copies into and out of a
// chunk run at full speed only when the destination does not lie a little
// above the source modulo 4096 (a store then seems to feed the next loads): a
// page-aligned chunk made enciphering on tmpfs, whose writes start 16 bytes
// into a page, take 1.5 times as long as deciphering, whose reads do. Half a
// page away from both keeps every copy clear of it.
constexpr std::size_t kChunkPageOffset = 2048;

struct Slot {
  std::uint8_t* bytes;
  Piece piece;
  SlotState state;
};

struct Pipeline {
  DataRun run;
  RunPlan plan;  // the reader's
  std::size_t chunkBytes;
  long long slotCount;
  Slot* slots;
  pthread_mutex_t lock;
  pthread_cond_t readerWake;  // a slot was freed, or stopping
  pthread_cond_t workerWake;  // a piece was read, or stopping
  pthread_cond_t writerWake;  // the piece the writer waits for is ciphered
  long long readCount;        // pieces read
  long long claimCount;       // pieces taken by a worker
  long long writeCount;       // pieces finished by the writer
  bool stopping;
  int stopFd;  // readable once stopping, for a reader that waits on a pipe; else -1
};

struct Thread {
  pthread_t id;
  Pipeline* pipeline;
  std::uint8_t* region;  // guard page, signal stack, guard page, stack
  std::uint8_t* signalStack;
  std::uint8_t* stack;
};

struct Memory {
  std::uint8_t* chunks;
  std::size_t chunkMapping;
  std::uint8_t* control;  // the slots and threads
  std::size_t controlMapping;
  std::uint8_t* stacks;
  std::size_t stackMapping;
  std::size_t regionBytes;
};

std::size_t pageBytes() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

std::size_t roundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

std::uint8_t* mapBytes(std::size_t bytes) {
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  (void)madvise(memory, bytes, MADV_DONTDUMP);
  return static_cast<std::uint8_t*>(memory);
}

void freeMemory(Memory* m) {
  giveBackRunMemory(m->chunks, m->chunkMapping);
  if (m->control != nullptr) munmap(m->control, m->controlMapping);
  if (m->stacks != nullptr) {
    // Guard pages cannot be read; mincore and the wipe skip them once
    // writable again.
    mprotect(m->stacks, m->stackMapping, PROT_READ | PROT_WRITE);
    wipeTouched(m->stacks, m->stackMapping);
    munmap(m->stacks, m->stackMapping);
  }
}

// Chunks (run memory: locked where the limit allows, so that plaintext is not
// swapped), slots and threads, and each thread's stacks between guard pages.
bool takeMemory(Memory* m, Pipeline* p, int threads, Thread** threadList) {
  const std::size_t page = pageBytes();
  std::memset(m, 0, sizeof *m);
  m->chunkMapping =
      roundUp(kChunkPageOffset + p->chunkBytes * static_cast<std::size_t>(p->slotCount), page);
  m->controlMapping = roundUp(sizeof(Slot) * static_cast<std::size_t>(p->slotCount) +
                                  sizeof(Thread) * static_cast<std::size_t>(threads),
                              page);
  m->regionBytes = 2 * page + roundUp(kSignalStackBytes, page) + roundUp(kStackBytes, page);
  m->stackMapping = m->regionBytes * static_cast<std::size_t>(threads);
  m->chunks = static_cast<std::uint8_t*>(takeRunMemory(m->chunkMapping));
  m->control = mapBytes(m->controlMapping);
  m->stacks = mapBytes(m->stackMapping);
  if (m->chunks == nullptr || m->control == nullptr || m->stacks == nullptr) {
    freeMemory(m);
    return false;
  }
  p->slots = reinterpret_cast<Slot*>(m->control);
  for (long long i = 0; i < p->slotCount; ++i) {
    p->slots[i] = Slot{m->chunks + kChunkPageOffset + static_cast<std::size_t>(i) * p->chunkBytes,
                       Piece{}, SlotState::kFree};
  }
  *threadList =
      reinterpret_cast<Thread*>(m->control + sizeof(Slot) * static_cast<std::size_t>(p->slotCount));
  for (int i = 0; i < threads; ++i) {
    Thread* t = &(*threadList)[i];
    t->pipeline = p;
    t->region = m->stacks + m->regionBytes * static_cast<std::size_t>(i);
    t->signalStack = t->region + page;
    t->stack = t->signalStack + roundUp(kSignalStackBytes, page) + page;
    if (mprotect(t->region, page, PROT_NONE) != 0 ||
        mprotect(t->stack - page, page, PROT_NONE) != 0) {
      freeMemory(m);
      return false;
    }
  }
  return true;
}

void enterThread(Thread* t) {
  stack_t alternate;
  std::memset(&alternate, 0, sizeof alternate);
  alternate.ss_sp = t->signalStack;
  alternate.ss_size = kSignalStackBytes;
  (void)sigaltstack(&alternate, nullptr);
}

void leaveThread() {
  stack_t off;
  std::memset(&off, 0, sizeof off);
  off.ss_flags = SS_DISABLE;
  (void)sigaltstack(&off, nullptr);
}

void* readerMain(void* arg) {
  auto* t = static_cast<Thread*>(arg);
  Pipeline* p = t->pipeline;
  enterThread(t);
  for (;;) {
    pthread_mutex_lock(&p->lock);
    while (!p->stopping && p->readCount - p->writeCount >= p->slotCount) {
      pthread_cond_wait(&p->readerWake, &p->lock);
    }
    const bool stopping = p->stopping;
    Slot* slot = &p->slots[p->readCount % p->slotCount];
    pthread_mutex_unlock(&p->lock);
    if (stopping) break;

    const std::size_t asked = nextRead(p->plan, p->chunkBytes);
    Piece piece{0, 0, PieceAfter::kDone};
    if (asked > 0) {
      // A reader waiting on a pipe gives up once the run is stopping, where a
      // one-thread run would not have read on.
      const std::optional<ssize_t> got =
          readFullUnlessStopped(*p->run.ops, p->run.inFd, slot->bytes, asked, p->stopFd);
      if (!got) break;
      piece = takePiece(&p->plan, asked, *got);
    }
    pthread_mutex_lock(&p->lock);
    slot->piece = piece;
    slot->state = SlotState::kRead;
    ++p->readCount;
    pthread_cond_signal(&p->workerWake);
    pthread_mutex_unlock(&p->lock);
    if (piece.after != PieceAfter::kNext) break;
  }
  leaveThread();
  return nullptr;
}

void* workerMain(void* arg) {
  auto* t = static_cast<Thread*>(arg);
  Pipeline* p = t->pipeline;
  enterThread(t);
  for (;;) {
    pthread_mutex_lock(&p->lock);
    while (!p->stopping && p->claimCount == p->readCount) {
      pthread_cond_wait(&p->workerWake, &p->lock);
    }
    if (p->stopping) {
      pthread_mutex_unlock(&p->lock);
      break;
    }
    const long long piece = p->claimCount++;
    Slot* slot = &p->slots[piece % p->slotCount];
    slot->state = SlotState::kCiphering;
    pthread_mutex_unlock(&p->lock);

    cipherPiece(p->run.records, slot->bytes, slot->piece);

    pthread_mutex_lock(&p->lock);
    slot->state = SlotState::kReady;
    if (piece == p->writeCount) pthread_cond_signal(&p->writerWake);
    pthread_mutex_unlock(&p->lock);
  }
  leaveThread();
  return nullptr;
}

// Finishes the pieces in the order read until one ends the run; returns how.
PieceAfter writePieces(Pipeline* p, long long* readBytes) {
  for (;;) {
    pthread_mutex_lock(&p->lock);
    Slot* slot = &p->slots[p->writeCount % p->slotCount];
    while (slot->state != SlotState::kReady) pthread_cond_wait(&p->writerWake, &p->lock);
    pthread_mutex_unlock(&p->lock);

    const PieceAfter after = finishPiece(p->run.writer, slot->bytes, slot->piece, readBytes);

    pthread_mutex_lock(&p->lock);
    slot->state = SlotState::kFree;
    ++p->writeCount;
    pthread_cond_signal(&p->readerWake);
    pthread_mutex_unlock(&p->lock);
    if (after != PieceAfter::kNext) return after;
  }
}

void stopAll(Pipeline* p) {
  pthread_mutex_lock(&p->lock);
  p->stopping = true;
  pthread_cond_broadcast(&p->readerWake);
  pthread_cond_broadcast(&p->workerWake);
  pthread_mutex_unlock(&p->lock);
  if (p->stopFd >= 0) {
    const std::uint64_t one = 1;
    (void)!write(p->stopFd, &one, sizeof one);
  }
}

// Starts `threads` threads (the last one the reader) with every signal blocked
// but the faults; returns how many started.
int startThreads(Thread* list, int threads) {
  const ThreadSignalsHeld held;
  int started = 0;
  for (; started < threads; ++started) {
    Thread* t = &list[started];
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) break;
    const bool made =
        pthread_attr_setstack(&attr, t->stack, kStackBytes) == 0 &&
        pthread_create(&t->id, &attr, started == threads - 1 ? readerMain : workerMain, t) == 0;
    pthread_attr_destroy(&attr);
    if (!made) break;
  }
  return started;
}

}  // namespace

std::optional<PieceAfter> runPipeline(const DataRun& run, RunPlan plan, int workers,
                                      long long* readBytes) {
  if (workers < 1) workers = 1;
  Pipeline p;
  std::memset(&p, 0, sizeof p);
  p.run = run;
  p.plan = plan;
  p.slotCount = 2LL * workers;
  p.chunkBytes = run.chunkBytes;
  while (p.chunkBytes > kLeastChunkBytes &&
         p.chunkBytes * static_cast<std::size_t>(p.slotCount) > kMostChunkMemory) {
    p.chunkBytes /= 2;
  }
  p.stopFd = -1;
  const int threads = workers + 1;
  Memory memory;
  Thread* list = nullptr;
  if (!takeMemory(&memory, &p, threads, &list)) return std::nullopt;
  pthread_mutex_init(&p.lock, nullptr);
  pthread_cond_init(&p.readerWake, nullptr);
  pthread_cond_init(&p.workerWake, nullptr);
  pthread_cond_init(&p.writerWake, nullptr);
  struct stat st;
  if (run.ops->fstatat(run.inFd, "", &st, AT_EMPTY_PATH) == 0 && !S_ISREG(st.st_mode)) {
    p.stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  const int started = startThreads(list, threads);
  std::optional<PieceAfter> status;
  if (started == threads) status = writePieces(&p, readBytes);
  stopAll(&p);
  for (int i = 0; i < started; ++i) pthread_join(list[i].id, nullptr);

  if (p.stopFd >= 0) close(p.stopFd);
  pthread_cond_destroy(&p.writerWake);
  pthread_cond_destroy(&p.workerWake);
  pthread_cond_destroy(&p.readerWake);
  pthread_mutex_destroy(&p.lock);
  freeMemory(&memory);
  cipher::wipe(&p, sizeof p);
  return status;
}

}  // namespace kaltor
