// SPDX-License-Identifier: MIT
#include "tool/run/stream_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tool/format/header.h"

namespace kaltor {

namespace {

// 0, or lseek's errno.
int seekTo(const FileOps& ops, int fd, long long offset) {
  return ops.lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) ? 0
                                                                                           : errno;
}

}  // namespace

bool isStreamInput(const struct stat& st) {
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
}

IoOutcome startStream(const FileOps& ops, int inFd, int outFd) {
  // The writer up the pipe keeps going while a chunk is enciphered and written
  // only while the pipe has room for more than one chunk (64 KiB by default):
  // 1 MiB is four chunks in flight.
  widenPipe(ops, inFd);
  return {seekTo(ops, outFd, kBlockBytes)};
}

// One block by itself through ECB is what CBC from a zero IV gives it, so the
// header is enciphered as a regular file's is.
DataEnd endStream(const kaltor::cipher::KeyRecord* key, const kaltor::cipher::CipherRecord* ecb,
                  std::uint8_t* header, const FileOps& ops, const OutputFile& out, long long total,
                  long long seconds) {
  makeHeader(header, static_cast<std::int32_t>(total), seconds);
  kaltor::cipher::encryptBlocks(ecb, key, header, 128, header);
  int error = seekTo(ops, out.fd, 0);
  if (error == 0) error = writeAll(ops, out.fd, header, kBlockBytes).error;
  if (error != 0) return {PieceAfter::kHeaderFailed, error};
  const long long end =
      kBlockBytes + static_cast<long long>(paddedBytes(static_cast<std::size_t>(total)));
  // An inherited file opened without O_TRUNC may have held more.
  if (out.inherited && ops.ftruncate(out.fd, static_cast<off_t>(end)) != 0) {
    return {PieceAfter::kWriteFailed, errno};
  }
  error = seekTo(ops, out.fd, end);
  if (error != 0) return {PieceAfter::kWriteFailed, error};
  return {PieceAfter::kDone};
}

}  // namespace kaltor
