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
#include "tool/run_memory.h"
#include "tool/stream_run.h"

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

// Zero-fills the chunk from `bytes` to the next block boundary; returns the
// number of blocks.
std::size_t padToBlocks(std::uint8_t* chunk, std::size_t bytes) {
  const std::size_t blocks = (bytes + kBlockBytes - 1) / kBlockBytes;
  std::memset(chunk + bytes, 0, blocks * kBlockBytes - bytes);
  return blocks;
}

std::int32_t bitsOf(std::size_t blocks) { return static_cast<std::int32_t>(blocks * 128); }

bool runStream(RunStorage* s, const FileOps& ops, int inFd, const char* inName, OutputFile* out,
               const RunSettings& settings) {
  const long long seconds = settings.clock();
  if (!initCipher(&s->cipher, cipher::MODE_ECB)) return false;
  const StreamStorage storage{&s->key, &s->cipher, s->header, s->chunk, kChunkBytes};
  return encipherStream(storage, ops, inFd, inName, out, seconds, settings.sizeLimit);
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
  // Asking for one byte more than the header records shows a file that grew
  // while it was read, and ends the run even if it keeps growing.
  long long total = 0;
  for (;;) {
    const long long left = static_cast<long long>(size) + 1 - total;
    const std::size_t want =
        left < static_cast<long long>(kChunkBytes) ? static_cast<std::size_t>(left) : kChunkBytes;
    const ssize_t n = readFull(ops, inFd, s->chunk, want);
    if (n < 0) {
      printReadError();
      return false;
    }
    if (n == 0) break;
    total += n;
    if (total > size) {
      printReadError();
      return false;
    }
    const std::size_t blocks = padToBlocks(s->chunk, static_cast<std::size_t>(n));
    cipher::encryptBlocks(&s->cipher, &s->key, s->chunk, bitsOf(blocks), s->chunk);
    if (!writeAll(ops, out->fd, s->chunk, blocks * kBlockBytes)) {
      printDataWriteError();
      return false;
    }
    // Once the input has ended it is not read again, as with a stdio stream.
    if (static_cast<std::size_t>(n) < want) break;
  }
  if (total != size) {
    printReadError();
    return false;
  }
  return true;
}

bool decipher(RunStorage* s, const FileOps& ops, int inFd, OutputFile* out) {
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
  // Block by block, each block's bytes read are taken off `remaining` and the
  // block written cut to it; the run stops once it is used up, a block was cut
  // or the input ended. Over a chunk of n bytes that is min(remaining, padded n)
  // bytes written and n taken off, and no read asks for more than the blocks
  // still needed.
  long long remaining = parseHeaderSize(s->header);
  while (remaining > 0) {
    const long long needed = (remaining + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    const std::size_t want = needed < static_cast<long long>(kChunkBytes)
                                 ? static_cast<std::size_t>(needed)
                                 : kChunkBytes;
    const ssize_t n = readFull(ops, inFd, s->chunk, want);
    if (n < 0) {
      printReadError();
      return false;
    }
    if (n == 0) break;
    const std::size_t blocks = padToBlocks(s->chunk, static_cast<std::size_t>(n));
    cipher::decryptBlocks(&s->cipher, &s->key, s->chunk, bitsOf(blocks), s->chunk);
    const auto padded = static_cast<long long>(blocks * kBlockBytes);
    const long long cut = remaining < padded ? remaining : padded;
    if (!writeAll(ops, out->fd, s->chunk, static_cast<std::size_t>(cut))) {
      printDataWriteError();
      return false;
    }
    if (cut < padded || static_cast<std::size_t>(n) < want) break;
    remaining -= n;
  }
  return true;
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
                                                  : decipher(s, ops, inFd, out);
  }
  giveBackRunMemory(memory, sizeof(RunStorage));
  return done;
}

}  // namespace kaltor
