#include "tool/runs.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "cipher/cipher_interface.h"
#include "cipher/wipe.h"
#include "tool/header.h"
#include "tool/messages.h"

namespace kaltor {

namespace {

static_assert(kChunkBytes % kBlockBytes == 0 && kChunkBytes * 8 <= INT32_MAX,
              "a chunk is whole blocks and its bit count fits the cipher interface");

struct RunStorage {
  cipher::KeyRecord key;
  cipher::CipherRecord headerCipher;  // CBC from a zero IV, as the header block is made
  cipher::CipherRecord chunkCipher;   // ECB: the same result per block, a chunk per call
  std::uint8_t header[kBlockBytes];
  alignas(64) std::uint8_t chunk[kChunkBytes];
};

int setUp(RunStorage* s, int direction, const char* keyText) {
  int result = cipher::makeKey(&s->key, static_cast<std::uint8_t>(direction), 256, keyText);
  if (result != cipher::RESULT_OK) {
    printMakeKeyError(result);
    return 0;
  }
  result = cipher::cipherInit(&s->headerCipher, cipher::MODE_CBC, nullptr);
  if (result == cipher::RESULT_OK) {
    result = cipher::cipherInit(&s->chunkCipher, cipher::MODE_ECB, nullptr);
  }
  if (result != cipher::RESULT_OK) {
    printCipherInitError(result);
    return 0;
  }
  return 1;
}

// Zero-fills the chunk from `bytes` to the next block boundary; returns the
// number of blocks.
std::size_t padToBlocks(std::uint8_t* chunk, std::size_t bytes) {
  const std::size_t blocks = (bytes + kBlockBytes - 1) / kBlockBytes;
  std::memset(chunk + bytes, 0, blocks * kBlockBytes - bytes);
  return blocks;
}

std::int32_t bitsOf(std::size_t blocks) { return static_cast<std::int32_t>(blocks * 128); }

int encipher(RunStorage* s, const FileOps& ops, int inFd, const char* inName, OutputFile* out) {
  std::memset(s->header, 0, sizeof s->header);
  // The size comes from the open file itself: a second look-up by name could
  // find another file.
  struct stat st;
  if (inFd < 0 || fstat(inFd, &st) != 0) {
    printFileNotFound(inName);
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    printNotRegularFile(inName);
    return 1;
  }
  if (st.st_size > INT32_MAX) {
    printFileTooLarge(inName);
    return 1;
  }
  const auto size = static_cast<std::int32_t>(st.st_size);
  makeHeader(s->header, size, static_cast<long long>(std::time(nullptr)));
  cipher::encryptBlocks(&s->headerCipher, &s->key, s->header, 128, s->header);
  if (!writeAll(ops, out->fd, s->header, kBlockBytes)) {
    printHeaderWriteError();
    return 1;
  }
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
      return 1;
    }
    if (n == 0) break;
    total += n;
    if (total > size) {
      printReadError();
      return 1;
    }
    const std::size_t blocks = padToBlocks(s->chunk, static_cast<std::size_t>(n));
    cipher::encryptBlocks(&s->chunkCipher, &s->key, s->chunk, bitsOf(blocks), s->chunk);
    if (!writeAll(ops, out->fd, s->chunk, blocks * kBlockBytes)) {
      printDataWriteError();
      return 1;
    }
    // Once the input has ended it is not read again, as with a stdio stream.
    if (static_cast<std::size_t>(n) < want) break;
  }
  if (total != size) {
    printReadError();
    return 1;
  }
  return 0;
}

int decipher(RunStorage* s, const FileOps& ops, int inFd, OutputFile* out) {
  if (inFd < 0 || readFull(ops, inFd, s->header, kBlockBytes) != kBlockBytes) {
    printReadError();
    return 1;
  }
  cipher::decryptBlocks(&s->headerCipher, &s->key, s->header, 128, s->header);
  if (!headerIsText(s->header)) {
    printWrongKey();
    return 1;
  }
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
      return 1;
    }
    if (n == 0) break;
    const std::size_t blocks = padToBlocks(s->chunk, static_cast<std::size_t>(n));
    cipher::decryptBlocks(&s->chunkCipher, &s->key, s->chunk, bitsOf(blocks), s->chunk);
    const auto padded = static_cast<long long>(blocks * kBlockBytes);
    const long long cut = remaining < padded ? remaining : padded;
    if (!writeAll(ops, out->fd, s->chunk, static_cast<std::size_t>(cut))) {
      printDataWriteError();
      return 1;
    }
    if (cut < padded || static_cast<std::size_t>(n) < want) break;
    remaining -= n;
  }
  return 0;
}

}  // namespace

int runCipher(int direction, const FileOps& ops, int inFd, const char* inName, OutputFile* out,
              const char keyText[kKeyTextLength]) {
  RunStorage s;
  int status = 1;
  if (setUp(&s, direction, keyText)) {
    status = direction == kEncipher ? encipher(&s, ops, inFd, inName, out)
                                    : decipher(&s, ops, inFd, out);
  }
  cipher::wipe(&s, sizeof s);
  return status;
}

}  // namespace kaltor
