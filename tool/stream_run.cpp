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

// The shell made an inherited output before the run started: what it held is
// gone already, so a failed run leaves it empty rather than half-written.
void cutInherited(const OutputFile& out, const FileOps& ops) {
  if (!out.inherited) return;
  (void)ops.ftruncate(out.fd, 0);
  (void)ops.lseek(out.fd, 0, SEEK_SET);
}

bool seekTo(const FileOps& ops, int fd, long long offset) {
  return ops.lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

// The data blocks from offset 16; returns the bytes read, or -1 after a message.
long long writeData(const StreamStorage& s, const FileOps& ops, int inFd, const char* inName,
                    int outFd, long long limit) {
  if (!seekTo(ops, outFd, kBlockBytes)) {
    printDataWriteError();
    return -1;
  }
  // The writer up the pipe keeps going while a chunk is enciphered and written
  // only while the pipe has room for more than one chunk (64 KiB by default).
  // Not a pipe, or above the system's pipe-max-size: left as it is.
  (void)ops.fcntl(inFd, F_SETPIPE_SZ, kPipeBytes);
  long long total = 0;
  for (;;) {
    const ssize_t n = readFull(ops, inFd, s.chunk, s.chunkBytes);
    if (n < 0) {
      printReadError();
      return -1;
    }
    if (n == 0) return total;
    total += n;
    if (total > limit) {
      printFileTooLarge(inName);
      return -1;
    }
    const auto got = static_cast<std::size_t>(n);
    const std::size_t padded = (got + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    std::memset(s.chunk + got, 0, padded - got);
    cipher::encryptBlocks(s.ecb, s.key, s.chunk, static_cast<std::int32_t>(padded * 8), s.chunk);
    if (!writeAll(ops, outFd, s.chunk, padded)) {
      printDataWriteError();
      return -1;
    }
    // Once the input has ended it is not read again: a terminal could still
    // deliver bytes after the user ended it.
    if (got < s.chunkBytes) return total;
  }
}

// One block by itself through ECB is what CBC from a zero IV gives it, so the
// header is enciphered as a regular file's is.
bool writeHeader(const StreamStorage& s, const FileOps& ops, const OutputFile& out, long long total,
                 long long seconds) {
  makeHeader(s.header, static_cast<std::int32_t>(total), seconds);
  cipher::encryptBlocks(s.ecb, s.key, s.header, 128, s.header);
  if (!seekTo(ops, out.fd, 0) || !writeAll(ops, out.fd, s.header, kBlockBytes)) {
    printHeaderWriteError();
    return false;
  }
  const long long end = kBlockBytes + (total + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
  // An inherited file opened without O_TRUNC may have held more.
  if ((out.inherited && ops.ftruncate(out.fd, static_cast<off_t>(end)) != 0) ||
      !seekTo(ops, out.fd, end)) {
    printDataWriteError();
    return false;
  }
  return true;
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
  const long long total = writeData(s, ops, inFd, inName, out->fd, limit);
  if (total >= 0 && writeHeader(s, ops, *out, total, seconds)) return true;
  cutInherited(*out, ops);
  return false;
}

}  // namespace kaltor
