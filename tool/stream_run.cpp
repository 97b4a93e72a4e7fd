#include "tool/stream_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "tool/header.h"
#include "tool/messages.h"

namespace kaltor {

namespace {

// The default pipe-max-size: four chunks in flight.
constexpr int kPipeBytes = 1024 * 1024;

// How a stream run ends.
enum class Ending { kDone, kReadError, kTooLarge, kHeaderWriteError, kDataWriteError };

bool seekTo(const FileOps& ops, int fd, long long offset) {
  return ops.lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

// The data blocks from offset 16, the bytes read counted in `total`.
Ending writeData(const StreamStorage& s, const FileOps& ops, int inFd, int outFd, long long limit,
                 long long* total) {
  if (!seekTo(ops, outFd, kBlockBytes)) return Ending::kDataWriteError;
  // The writer up the pipe keeps going while a chunk is enciphered and written
  // only while the pipe has room for more than one chunk (64 KiB by default).
  // Not a pipe, or above the system's pipe-max-size: left as it is.
  (void)ops.fcntl(inFd, F_SETPIPE_SZ, kPipeBytes);
  for (bool first = true;; first = false) {
    // The first chunk leaves room for the header, so that every later write
    // starts on a page boundary of the file.
    const std::size_t asked = first ? s.chunkBytes - kBlockBytes : s.chunkBytes;
    const ssize_t n = readFull(ops, inFd, s.chunk, asked);
    if (n < 0) return Ending::kReadError;
    if (n == 0) return Ending::kDone;
    *total += n;
    if (*total > limit) return Ending::kTooLarge;
    const auto got = static_cast<std::size_t>(n);
    const std::size_t padded = (got + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    std::memset(s.chunk + got, 0, padded - got);
    cipher::encryptBlocks(s.ecb, s.key, s.chunk, static_cast<std::int32_t>(padded * 8), s.chunk);
    if (!writeAll(ops, outFd, s.chunk, padded)) return Ending::kDataWriteError;
    // Once the input has ended it is not read again: a terminal could still
    // deliver bytes after the user ended it.
    if (got < asked) return Ending::kDone;
  }
}

// One block by itself through ECB is what CBC from a zero IV gives it, so the
// header is enciphered as a regular file's is.
Ending writeHeader(const StreamStorage& s, const FileOps& ops, const OutputFile& out,
                   long long total, long long seconds) {
  makeHeader(s.header, static_cast<std::int32_t>(total), seconds);
  cipher::encryptBlocks(s.ecb, s.key, s.header, 128, s.header);
  if (!seekTo(ops, out.fd, 0) || !writeAll(ops, out.fd, s.header, kBlockBytes)) {
    return Ending::kHeaderWriteError;
  }
  const long long end = kBlockBytes + (total + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
  // An inherited file opened without O_TRUNC may have held more.
  if ((out.inherited && ops.ftruncate(out.fd, static_cast<off_t>(end)) != 0) ||
      !seekTo(ops, out.fd, end)) {
    return Ending::kDataWriteError;
  }
  return Ending::kDone;
}

}  // namespace

bool isStreamInput(const struct stat& st) {
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
}

bool outputTakesStream(const OutputFile& out, const FileOps& ops) {
  if (out.how == WRITE_NAMED_TEMP || out.how == WRITE_UNNAMED_TEMP) return true;
  if (out.how != WRITE_DIRECT || !out.inherited || !out.regular) return false;
  const int flags = ops.fcntl(out.fd, F_GETFL, 0);
  return flags >= 0 && (flags & O_APPEND) == 0 && ops.lseek(out.fd, 0, SEEK_CUR) == 0;
}

bool encipherStream(const StreamStorage& s, const FileOps& ops, int inFd, const char* inName,
                    OutputFile* out, long long seconds, long long sizeLimit) {
  const long long limit = sizeLimit < INT32_MAX ? sizeLimit : INT32_MAX;
  long long total = 0;
  Ending ending = writeData(s, ops, inFd, out->fd, limit, &total);
  if (ending == Ending::kDone) ending = writeHeader(s, ops, *out, total, seconds);
  if (ending == Ending::kDone) return true;
  // The shell made an inherited output before the run started, so what it
  // held is gone already: it is left empty rather than half-written, before
  // the message, which lands in it when it is standard output itself.
  if (out->inherited) {
    (void)ops.ftruncate(out->fd, 0);
    (void)ops.lseek(out->fd, 0, SEEK_SET);
  }
  switch (ending) {
    case Ending::kReadError:
      printReadError();
      break;
    case Ending::kTooLarge:
      printFileTooLarge(inName);
      break;
    case Ending::kHeaderWriteError:
      printHeaderWriteError();
      break;
    default:
      printDataWriteError();
      break;
  }
  return false;
}

}  // namespace kaltor
