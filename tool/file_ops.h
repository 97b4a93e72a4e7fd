// The system calls through which the runs and the output handling move bytes.
// The tool uses the plain POSIX calls; tests and fuzz targets substitute their
// own (an in-memory file, a read that fails half-way, a rename that fails) to
// reach failure paths without a full disk or a broken device.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kaltor {

struct FileOps {
  // As read(2): bytes read, 0 at the end of the input, -1 with errno on failure.
  ssize_t (*read)(int fd, void* buf, std::size_t count);
  // As write(2): bytes written (possibly fewer than asked), -1 with errno on failure.
  ssize_t (*write)(int fd, const void* buf, std::size_t count);
  // As fsync(2), close(2) and rename(2): 0, or -1 with errno.
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
};

// read, write, fsync, close and rename of the C library.
extern const FileOps posixFileOps;

// Reads until `count` bytes are in `buf` or the input ends, retrying after EINTR.
// Returns the number of bytes read (fewer than `count` only at the end of the
// input), or -1 on a read error.
ssize_t readFull(const FileOps& ops, int fd, void* buf, std::size_t count);

// Writes all `count` bytes, retrying short writes and EINTR. Returns 1, or 0 on a
// write error (some bytes may have been written).
int writeAll(const FileOps& ops, int fd, const void* buf, std::size_t count);

}  // namespace kaltor
