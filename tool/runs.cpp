#include "tool/runs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

#include "cipher/cipher_interface.h"
#include "cipher/wipe.h"
#include "tool/header.h"
#include "tool/messages.h"
#include "tool/old_output.h"
#include "tool/pipeline.h"
#include "tool/run_memory.h"
#include "tool/run_plan.h"
#include "tool/spool.h"
#include "tool/stream_run.h"
#include "tool/threads.h"
#include "tool/writeback.h"

namespace kaltor {

namespace {

static_assert(kChunkBytes % kBlockBytes == 0 && kChunkBytes * 8 <= INT32_MAX,
              "a chunk is whole blocks and its bit count fits the cipher interface");

struct RunStorage {
  cipher::KeyRecord key;
  // CBC from a zero IV for the header block, as it is made; then ECB for the
  // data, which gives each block the same bytes (one block per CBC call from a
  // zero IV is ECB) with a whole chunk per call.
  cipher::CipherRecord cipher;
  std::uint8_t header[kBlockBytes];
  alignas(64) std::uint8_t chunk[kChunkBytes];
};

bool initCipher(cipher::CipherRecord* record, std::uint8_t mode) {
  const int result = cipher::cipherInit(record, mode, nullptr);
  if (result != cipher::RESULT_OK) printCipherInitError(result);
  return result == cipher::RESULT_OK;
}

bool setUp(RunStorage* s, std::uint8_t direction, const char* keyText) {
  const int result = cipher::makeKey(&s->key, direction, 256, keyText);
  if (result != cipher::RESULT_OK) {
    printMakeKeyError(result);
    return false;
  }
  return initCipher(&s->cipher, cipher::MODE_CBC);
}

// The data on the pipeline's threads when the run may be large and more than
// one worker is wanted, else chunk by chunk on this one; adds the bytes of the
// pieces written to `*readBytes`. Returns how the data ended (run_plan.h).
int runChunks(RunStorage* s, const FileOps& ops, int inFd, OutputFile* out, RunPlan plan,
              long long* readBytes) {
  // A small run costs no look-up it does not need. A stream's size is its
  // limit: it may be large.
  Writeback writeback = beginWriteback(out->fd, out->regular && plan.size >= kWritebackWindow);
  const DataCipher records{&s->key, &s->cipher, plan.decipher};
  const int workers = plan.size >= kPipelineMinBytes ? workerCount(cipher::coreName()) : 1;
  if (workers > 1) {
    const DataRun run{&ops, inFd, out->fd, &writeback, records};
    const int ending = runPipeline(run, plan, workers, readBytes);
    if (ending >= 0) return ending;
  }
  for (;;) {
    const std::size_t asked = nextRead(plan, kChunkBytes);
    if (asked == 0) return PIECE_DONE;
    const Piece piece = takePiece(&plan, asked, readFull(ops, inFd, s->chunk, asked));
    cipherPiece(records, s->chunk, piece);
    const int after = finishPiece(ops, out->fd, &writeback, s->chunk, piece, readBytes);
    if (after != PIECE_NEXT) return after;
  }
}

// The data after the header, while the old output's cached pages are dropped.
int runData(RunStorage* s, const FileOps& ops, int inFd, OutputFile* out, RunPlan plan,
            long long* readBytes) {
  OldOutputDrop drop;
  startDroppingOldOutput(&drop, out->oldFd);
  const int ending = runChunks(s, ops, inFd, out, plan, readBytes);
  finishDroppingOldOutput(&drop);
  return ending;
}

bool runFileData(RunStorage* s, const FileOps& ops, int inFd, const char* inName, OutputFile* out,
                 RunPlan plan) {
  long long readBytes = 0;
  const int ending = runData(s, ops, inFd, out, plan, &readBytes);
  if (ending == PIECE_DONE) return true;
  printEnding(ending, inName);
  return false;
}

// The data from offset 16, then the header for the bytes read.
bool runStream(RunStorage* s, const FileOps& ops, int inFd, const char* inName, OutputFile* out,
               const RunSettings& settings) {
  const long long seconds = settings.clock();
  if (!initCipher(&s->cipher, cipher::MODE_ECB)) return false;
  const long long limit = settings.sizeLimit < INT32_MAX ? settings.sizeLimit : INT32_MAX;
  long long total = 0;
  int ending = startStream(ops, inFd, out->fd) ? PIECE_NEXT : PIECE_WRITE_FAILED;
  if (ending == PIECE_NEXT) ending = runData(s, ops, inFd, out, planStream(limit), &total);
  if (ending == PIECE_DONE) {
    ending = endStream(&s->key, &s->cipher, s->header, ops, *out, total, seconds);
  }
  if (ending == PIECE_DONE) return true;
  undoStream(ops, *out);
  printEnding(ending, inName);
  return false;
}

// Into an output that cannot take the header last: the whole file made in a
// spool, as in a temporary output, then sent after what the output holds.
bool runSpooledStream(RunStorage* s, const FileOps& ops, int inFd, const char* inName,
                      const OutputFile* out, const RunSettings& settings) {
  const char* folder = spoolFolder();
  OutputFile spool;
  std::memset(&spool, 0, sizeof spool);
  spool.how = WRITE_DIRECT;
  spool.dirFd = -1;
  spool.fd = openSpool(ops, folder);
  if (spool.fd < 0) {
    printCannotCreateTemp(folder);
    return false;
  }
  bool done = runStream(s, ops, inFd, inName, &spool, settings);
  if (done) {
    const off_t bytes = ops.lseek(spool.fd, 0, SEEK_CUR);
    done = bytes >= 0 && sendSpool(ops, spool.fd, out->fd, bytes, s->chunk, sizeof s->chunk);
    if (!done) printDataWriteError();
  }
  ops.close(spool.fd);
  return done;
}

bool encipher(RunStorage* s, const FileOps& ops, int inFd, const char* inName, OutputFile* out,
              const RunSettings& settings) {
  std::memset(s->header, 0, sizeof s->header);
  // The size comes from the open file itself: a second look-up by name could
  // find another file.
  struct stat st;
  if (inFd < 0 || ops.fstatat(inFd, "", &st, AT_EMPTY_PATH) != 0) {
    printFileNotFound(inName);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    if (isStreamInput(st) && outputTakesStream(*out, ops)) {
      return runStream(s, ops, inFd, inName, out, settings);
    }
    if (isStreamInput(st) && out->spoolStreams && outputTakesSpool(*out, ops)) {
      return runSpooledStream(s, ops, inFd, inName, out, settings);
    }
    printNotRegularFile(inName);
    return false;
  }
  if (st.st_size > settings.sizeLimit || st.st_size > INT32_MAX) {
    printFileTooLarge(inName);
    return false;
  }
  const auto size = static_cast<std::int32_t>(st.st_size);
  makeHeader(s->header, size, settings.clock());
  cipher::encryptBlocks(&s->cipher, &s->key, s->header, 128, s->header);
  if (!writeAll(ops, out->fd, s->header, kBlockBytes)) {
    printHeaderWriteError();
    return false;
  }
  if (!initCipher(&s->cipher, cipher::MODE_ECB)) return false;
  return runFileData(s, ops, inFd, inName, out, planData(false, size));
}

bool decipher(RunStorage* s, const FileOps& ops, int inFd, const char* inName, OutputFile* out) {
  if (inFd < 0 || readFull(ops, inFd, s->header, kBlockBytes) != kBlockBytes) {
    printReadError();
    return false;
  }
  cipher::decryptBlocks(&s->cipher, &s->key, s->header, 128, s->header);
  if (!headerIsText(s->header)) {
    printWrongKey();
    return false;
  }
  if (!initCipher(&s->cipher, cipher::MODE_ECB)) return false;
  return runFileData(s, ops, inFd, inName, out, planData(true, parseHeaderSize(s->header)));
}

}  // namespace

long long systemClock() { return static_cast<long long>(std::time(nullptr)); }

bool transformFile(std::uint8_t direction, const FileOps& ops, int inFd, const char* inName,
                   OutputFile* out, const char keyText[kKeyTextLength],
                   const RunSettings& settings) {
  void* memory = takeRunMemory(sizeof(RunStorage));
  if (memory == nullptr) {
    printOutOfMemory();
    return false;
  }
  auto* s = new (memory) RunStorage;
  bool done = false;
  if (setUp(s, direction, keyText)) {
    done = direction == cipher::DIRECTION_ENCRYPT ? encipher(s, ops, inFd, inName, out, settings)
                                                  : decipher(s, ops, inFd, inName, out);
  }
  giveBackRunMemory(memory, sizeof(RunStorage));
  return done;
}

}  // namespace kaltor
