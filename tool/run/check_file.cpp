// SPDX-License-Identifier: MIT
#include "tool/run/check_file.h"

#include <cstdint>
#include <new>

#include "cipher/cipher_interface.h"
#include "tool/format/header.h"
#include "tool/format/progress_line.h"
#include "tool/run/run_memory.h"

namespace kaltor {

namespace {

// Checks an enciphered file by deciphering its header block alone and counting the bytes that
// follow. checkFile takes the run memory and checkWith does the work in it: key and cipher first,
// then the header, then reads up to the size the header implies. Every return of checkWith leads
// back to the one release in checkFile.
constexpr std::size_t kReadBytes = 64 * 1024;

// In run memory, as the runs keep theirs: locked, out of core dumps, wiped.
struct CheckStorage {
  kaltor::cipher::KeyRecord key;
  kaltor::cipher::CipherRecord cipher;
  std::uint8_t header[kBlockBytes];
  std::uint8_t data[kReadBytes];
};

RunEnding checkWith(CheckStorage* s, const FileOps& ops, int inFd, const char* inName,
                    const char* keyText) {
  int result = kaltor::cipher::makeKey(&s->key, kaltor::cipher::DIRECTION_DECRYPT, 256, keyText);
  if (result != kaltor::cipher::RESULT_OK) return {Ending::kMakeKeyError, nullptr, result};
  result = kaltor::cipher::cipherInit(&s->cipher, kaltor::cipher::MODE_CBC, nullptr);
  if (result != kaltor::cipher::RESULT_OK) return {Ending::kCipherInitError, nullptr, result};
  const ssize_t got = readFull(ops, inFd, s->header, kBlockBytes);
  // readFull hands back a failure as a negated errno.
  if (got < 0) return {Ending::kReadError, inName, 0, static_cast<int>(-got)};
  if (got != static_cast<ssize_t>(kBlockBytes)) return {Ending::kTooShort, inName};
  kaltor::cipher::decryptBlocks(&s->cipher, &s->key, s->header, 128, s->header);
  if (!headerIsText(s->header)) return {Ending::kWrongKey, inName};
  const std::int32_t size = parseHeaderSize(s->header);
  // Rounded up to whole 16-byte blocks: a size of 17 gives 32 / 16 * 16 = 32. Widened before
  // adding 15, which could overflow 32 bits; zero or a negative size implies no data.
  const long long blocks = size > 0 ? (static_cast<long long>(size) + 15) / 16 * 16 : 0;
  long long present = 0;
  while (present < blocks) {
    const long long left = blocks - present;
    const std::size_t asked =
        left < static_cast<long long>(kReadBytes) ? static_cast<std::size_t>(left) : kReadBytes;
    const ssize_t n = readFull(ops, inFd, s->data, asked);
    if (n < 0) return {Ending::kReadError, inName, 0, static_cast<int>(-n)};
    present += n;
    progressBytes(n);
    // A short count is the end of the input; without this stop, reads of 0 bytes would repeat
    // forever.
    if (static_cast<std::size_t>(n) < asked) break;
  }
  if (present < blocks) {
    RunEnding cut{Ending::kCutShort, inName};
    // Both counts include the header block.
    cut.present = kBlockBytes + present;
    cut.implied = kBlockBytes + blocks;
    return cut;
  }
  return {Ending::kDone};
}

}  // namespace

RunEnding checkFile(const FileOps& ops, int inFd, const char* inName,
                    const char keyText[kKeyTextLength]) {
  void* memory = takeRunMemory(sizeof(CheckStorage));
  if (memory == nullptr) return {Ending::kOutOfMemory};
  auto* s = new (memory) CheckStorage;
  // The ending points at inName, never into the storage, so it outlives the release below.
  const RunEnding ending = checkWith(s, ops, inFd, inName, keyText);
  giveBackRunMemory(memory, sizeof(CheckStorage));
  return ending;
}

}  // namespace kaltor
