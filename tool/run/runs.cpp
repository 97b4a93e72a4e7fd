// SPDX-License-Identifier: MIT
#include "tool/run/runs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>

#include "cipher/cipher_interface.h"
#include "cipher/wipe.h"
#include "tool/format/header.h"
#include "tool/format/messages.h"
#include "tool/format/progress_line.h"
#include "tool/run/data_writer.h"
#include "tool/run/mapped_run.h"
#include "tool/run/old_output.h"
#include "tool/run/pipeline.h"
#include "tool/run/run_memory.h"
#include "tool/run/run_plan.h"
#include "tool/run/stream_run.h"
#include "tool/run/threads.h"
#include "tool/run/writeback.h"

namespace kaltor {

namespace {

static_assert(kChunkBytes % kBlockBytes == 0 && kChunkBytes * 8 <= INT32_MAX,
              "a chunk is whole blocks and its bit count fits the cipher interface");
static_assert(kOneWriteBytes == static_cast<long long>(kChunkBytes),
              "a file in one write fits the run's chunk");
static_assert(kWritebackMinBytes == kWritebackWindow, "writeback pays from its first window");

}  // namespace

struct RunStorage {
  kaltor::cipher::KeyRecord key;
  std::uint8_t* chunk;  // kChunkBytes, at kChunkAt in the same memory
  RunForm form;         // setRunForm's
  std::uint8_t header[kBlockBytes];
  // CBC from a zero IV for the header block, as it is made; ECB for the data,
  // which gives each block the same bytes (one block per CBC call from a zero
  // IV is ECB) with a whole chunk per call. Both made once, then only read.
  kaltor::cipher::CipherRecord cbc;
  kaltor::cipher::CipherRecord ecb;
};

namespace {

// The chunk half a page into a page past the records, as the ring's chunks
// (slot_ring.cpp): clear of the kernel's slow copies, and aligned for direct
// output. The header block just before it, so that a small file goes out in
// one write with its header.
constexpr std::size_t kChunkAt = (sizeof(RunStorage) + 4095) / 4096 * 4096 + 2048;
constexpr std::size_t kStorageBytes = kChunkAt + kChunkBytes;

RunEnding initCipher(kaltor::cipher::CipherRecord* record, std::uint8_t mode) {
  const int result = kaltor::cipher::cipherInit(record, mode, nullptr);
  if (result != kaltor::cipher::RESULT_OK) return {Ending::kCipherInitError, nullptr, result};
  return {Ending::kDone};
}

RunEnding setUp(RunStorage* s, std::uint8_t direction, const char* keyText) {
  const int result = kaltor::cipher::makeKey(&s->key, direction, 256, keyText);
  if (result != kaltor::cipher::RESULT_OK) return {Ending::kMakeKeyError, nullptr, result};
  const RunEnding cbc = initCipher(&s->cbc, kaltor::cipher::MODE_CBC);
  if (cbc.ending != Ending::kDone) return cbc;
  return initCipher(&s->ecb, kaltor::cipher::MODE_ECB);
}

// The data on the pipeline's threads when the route has more than one worker,
// else (and where the threads cannot be had) chunk by chunk on this one; adds
// the bytes of the pieces written to `*readBytes`.
DataEnd runChunks(RunStorage* s, const FileOps& ops, int inFd, DataWriter* writer, RunPlan plan,
                  int workers, long long* readBytes) {
  const DataCipher records{&s->key, &s->ecb, plan.decipher};
  plan.firstEnd = firstPieceEnd(*writer);
  if (workers > 1) {
    const DataRun run{&ops, inFd, writer, records, pieceBytesFor(*writer, kChunkBytes)};
    const std::optional<DataEnd> ended = runPipeline(run, plan, workers, readBytes);
    if (ended) return *ended;
  }
  for (;;) {
    const std::size_t asked = nextRead(plan, kChunkBytes);
    if (asked == 0) return {PieceAfter::kDone};
    const Piece piece = takePiece(&plan, asked, readFull(ops, inFd, s->chunk, asked));
    cipherPiece(records, s->chunk, piece);
    const DataEnd end = finishPiece(writer, s->chunk, piece, readBytes);
    if (end.after != PieceAfter::kNext) return end;
  }
}

// The facts of the run of `plan` into the open `out`, as far as they are
// known without a look-up.
RunFacts factsOf(const RunStorage& s, const OutputFile& out, const RunPlan& plan) {
  RunFacts facts;
  facts.form = s.form;
  facts.encipher = !plan.decipher;
  // Deciphering reads any input as a file, to the size its header records.
  facts.input = plan.stream ? InputKind::kStream : InputKind::kRegular;
  // A stream's size is its limit: it may be large.
  facts.inputBytes = plan.size;
  facts.target = out.made ? Target::kMade : Target::kNewName;
  facts.way = Way::kDirect;
  facts.pathChosen = true;
  facts.opened = out.writes.path;
  facts.outputRegular = out.regular;
  return facts;
}

// The route of the data, each fact it asks for looked up: a small run costs
// no look-up it does not need.
Route dataRoute(RunFacts facts, int outFd) {
  Route route = chooseRoute(facts);
  if ((route.asks & kAskStore) != 0) {
    facts.store = hasDiskBehind(outFd) ? FileStore::kDisk : FileStore::kUnknown;
  }
  if ((route.asks & kAskMachine) != 0) lookUpMachine(&facts, kaltor::cipher::coreName());
  return route.asks == 0 ? route : chooseRoute(facts);
}

// The data after the header, while the old output's cached pages are dropped.
DataEnd runData(RunStorage* s, const FileOps& ops, int inFd, OutputFile* out, RunPlan plan,
                long long* readBytes) {
  OldOutputDrop drop;
  startDroppingOldOutput(&drop, out->oldFd);
  const Route route = dataRoute(factsOf(*s, *out, plan), out->fd);
  DataEnd end;
  std::optional<MappedEnd> mapped;
  if (route.path == DataPath::kMapped) {
    const MappedRun run{&ops, inFd, out->fd, {&s->key, &s->ecb, plan.decipher}};
    mapped = runMapped(run, plan, route.mappedWorkers);
  }
  if (mapped) {
    *readBytes += mapped->readBytes;
    end = {mapped->after, mapped->error};
  } else {
    DataWriter writer = beginDataWriter(ops, *out, route);
    end = runChunks(s, ops, inFd, &writer, plan, route.workers, readBytes);
    endDataWriter(&writer);
  }
  finishDroppingOldOutput(&drop);
  return end;
}

RunEnding runFileData(RunStorage* s, const FileOps& ops, int inFd, const char* inName,
                      OutputFile* out, RunPlan plan) {
  long long readBytes = 0;
  const DataEnd end = runData(s, ops, inFd, out, plan, &readBytes);
  RunEnding ending = endingOf(end, inName);
  if (end.after == PieceAfter::kCutShort) {
    ending.present = kBlockBytes + readBytes;
    ending.implied = kBlockBytes + (plan.size + 15) / 16 * 16;
  }
  return ending;
}

// The data from offset 16, then the header for the bytes read.
RunEnding runStream(RunStorage* s, const FileOps& ops, int inFd, const char* inName,
                    OutputFile* out, const RunSettings& settings) {
  const long long seconds = settings.clock();
  const long long limit = settings.sizeLimit < INT32_MAX ? settings.sizeLimit : INT32_MAX;
  long long total = 0;
  const IoOutcome started = startStream(ops, inFd, out->fd);
  DataEnd end{PieceAfter::kWriteFailed, started.error};
  if (started.error == 0) end = runData(s, ops, inFd, out, planStream(limit), &total);
  if (end.after == PieceAfter::kDone) {
    end = endStream(&s->key, &s->ecb, s->header, ops, *out, total, seconds);
  }
  if (end.after != PieceAfter::kDone) out->way->undoStream(*out, ops);
  return endingOf(end, inName);
}

// readFull of a regular file expected to hold `size` bytes, asked for one
// more: a first read that returns exactly `size` is its end, as a read of a
// regular file returns fewer bytes than asked only there, so that a small
// file costs one read rather than a second one that returns 0.
ssize_t readWhole(const FileOps& ops, int fd, std::uint8_t* to, std::size_t asked, long long size) {
  ssize_t got = -1;
  do {
    got = ops.read(fd, to, asked);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -errno;
  if (got == size || got == 0) return got;
  const auto first = static_cast<std::size_t>(got);
  const ssize_t rest = readFull(ops, fd, to + first, asked - first);
  return rest < 0 ? rest : got + rest;
}

// A file that fits one chunk behind the header: read whole, then header and
// data in one write.
RunEnding encipherWhole(RunStorage* s, const FileOps& ops, int inFd, const char* inName,
                        OutputFile* out, std::int32_t size) {
  RunPlan plan = planData(false, size);
  std::uint8_t* data = s->chunk;
  const std::size_t asked = nextRead(plan, kChunkBytes - kBlockBytes);
  const Piece piece =
      takePiece(&plan, asked, readWhole(ops, inFd, data + kBlockBytes, asked, size));
  if (piece.after != PieceAfter::kDone) return endingOf({piece.after, piece.error}, inName);
  cipherPiece({&s->key, &s->ecb, false}, data + kBlockBytes, piece);
  std::memcpy(data, s->header, kBlockBytes);
  long long moved = 0;
  const IoOutcome wrote = writeAll(ops, out->fd, data, kBlockBytes + piece.writeBytes, &moved);
  if (wrote.error == 0) return {Ending::kDone};
  // As two writes would have failed: the header's, or the data's after it.
  return {moved < static_cast<long long>(kBlockBytes) ? Ending::kHeaderWriteError
                                                      : Ending::kDataWriteError,
          nullptr, 0, wrote.error};
}

RunEnding encipher(RunStorage* s, const FileOps& ops, int inFd, const char* inName, OutputFile* out,
                   const RunSettings& settings, const struct stat* known) {
  std::memset(s->header, 0, sizeof s->header);
  // The size comes from the open file itself: a second look-up by name could
  // find another file.
  struct stat st;
  if (known != nullptr && inFd >= 0) {
    st = *known;
  } else if (inFd < 0 || ops.fstatat(inFd, "", &st, AT_EMPTY_PATH) != 0) {
    return {Ending::kFileNotFound, inName, 0, inFd < 0 ? 0 : errno};
  }
  if (!S_ISREG(st.st_mode)) {
    if (!isStreamInput(st)) return {Ending::kNotRegularFile, inName};
    if (out->way->takesStream(*out, ops)) return runStream(s, ops, inFd, inName, out, settings);
    return {Ending::kStreamRefused, inName};
  }
  // An inherited descriptor may stand past the start (the passphrase line
  // read off it): the data, and the size the header records, is what remains.
  const off_t at = known != nullptr ? 0 : ops.lseek(inFd, 0, SEEK_CUR);
  const long long from = at > 0 ? std::min<long long>(at, st.st_size) : 0;
  const long long remaining = st.st_size - from;
  if (remaining > settings.sizeLimit || remaining > INT32_MAX) {
    return {Ending::kFileTooLarge, inName};
  }
  const auto size = static_cast<std::int32_t>(remaining);
  makeHeader(s->header, size, settings.clock());
  kaltor::cipher::encryptBlocks(&s->cbc, &s->key, s->header, 128, s->header);
  // Only where no byte is seen before the commit: one write changes what a
  // failure leaves on an output written directly.
  if (chooseRoute(factsOf(*s, *out, planData(false, size))).oneWrite)
    return encipherWhole(s, ops, inFd, inName, out, size);
  const IoOutcome wrote = writeAll(ops, out->fd, s->header, kBlockBytes);
  if (wrote.error != 0) return {Ending::kHeaderWriteError, nullptr, 0, wrote.error};
  return runFileData(s, ops, inFd, inName, out, planData(false, size));
}

RunEnding decipher(RunStorage* s, const FileOps& ops, int inFd, const char* inName,
                   OutputFile* out) {
  const ssize_t got = inFd < 0 ? -1 : readFull(ops, inFd, s->header, kBlockBytes);
  if (got < 0) return {Ending::kReadError, inName, 0, inFd < 0 ? 0 : static_cast<int>(-got)};
  if (got != static_cast<ssize_t>(kBlockBytes)) return {Ending::kTooShort, inName};
  kaltor::cipher::decryptBlocks(&s->cbc, &s->key, s->header, 128, s->header);
  if (!headerIsText(s->header)) return {Ending::kWrongKey, inName};
  return runFileData(s, ops, inFd, inName, out, planData(true, parseHeaderSize(s->header)));
}

}  // namespace

long long systemClock() { return static_cast<long long>(std::time(nullptr)); }

RunStorage* takeRunStorage(std::uint8_t direction, const char keyText[kKeyTextLength],
                           RunEnding* failed) {
  void* memory = takeRunMemory(kStorageBytes);
  if (memory == nullptr) {
    *failed = {Ending::kOutOfMemory};
    return nullptr;
  }
  auto* s = new (memory) RunStorage;
  s->chunk = static_cast<std::uint8_t*>(memory) + kChunkAt;
  s->form = RunForm::kLegacy;
  const RunEnding ready = setUp(s, direction, keyText);
  if (ready.ending == Ending::kDone) return s;
  *failed = ready;
  giveBackRunMemory(memory, kStorageBytes);
  return nullptr;
}

void setRunForm(RunStorage* storage, RunForm form) { storage->form = form; }

void giveBackRunStorage(RunStorage* storage) { giveBackRunMemory(storage, kStorageBytes); }

RunEnding runFileIn(RunStorage* s, const FileOps& ops, int inFd, const char* inName,
                    OutputFile* out, const RunSettings& settings, const struct stat* known) {
  // A file run on its own shows its own bytes on the progress line; the look
  // costs a call only where the line is shown.
  struct stat st {};
  if (known != nullptr) st = *known;
  const bool inHand = progressOnTerminal() && inFd >= 0 &&
                      (known != nullptr || ops.fstatat(inFd, "", &st, AT_EMPTY_PATH) == 0) &&
                      S_ISREG(st.st_mode) && st.st_size > kOneThreadBytes;
  if (inHand) progressFileInHand(st.st_size);
  const RunEnding ending = s->key.direction == kaltor::cipher::DIRECTION_ENCRYPT
                               ? encipher(s, ops, inFd, inName, out, settings, known)
                               : decipher(s, ops, inFd, inName, out);
  if (inHand) progressFileOutOfHand();
  return ending;
}

RunEnding runFile(std::uint8_t direction, const FileOps& ops, int inFd, const char* inName,
                  OutputFile* out, const char keyText[kKeyTextLength],
                  const RunSettings& settings) {
  RunEnding ending{Ending::kDone};
  RunStorage* s = takeRunStorage(direction, keyText, &ending);
  if (s == nullptr) return ending;
  ending = runFileIn(s, ops, inFd, inName, out, settings);
  giveBackRunStorage(s);
  return ending;
}

bool transformFile(std::uint8_t direction, const FileOps& ops, int inFd, const char* inName,
                   OutputFile* out, const char keyText[kKeyTextLength],
                   const RunSettings& settings) {
  const RunEnding ending = runFile(direction, ops, inFd, inName, out, keyText, settings);
  printEnding(ending, MessageForm::kLegacy);
  return ending.ending == Ending::kDone;
}

}  // namespace kaltor
