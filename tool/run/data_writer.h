// SPDX-License-Identifier: MIT
// Writing a run's data to its output, on the path its way chose (direct_io.h).
// Buffered: plain writes, the kernel's writeback started as the file grows
// (writeback.h). Direct: every stretch whose file offset, memory and length
// are aligned as the file system asks goes out with O_DIRECT, straight from
// the run's chunk to the device, one write at a time; what is not aligned (the
// rest of the first chunk after the header block, the last partial block) is
// written plainly after O_DIRECT is cleared. Where the kernel refuses a step of
// the direct path (fcntl or a write failing with EINVAL), the run goes on
// buffered, with nothing said. The bytes written and where they land are the
// same on either path.
#pragma once

#include <cstddef>

#include "tool/io/file_ops.h"
#include "tool/output/output_file.h"
#include "tool/route/route.h"
#include "tool/run/writeback.h"

namespace kaltor {

// On ext4 on a virtual disk, 1 GiB in direct writes of 256 KiB
// took 1.5 times as long as `cat f > out && sync out`, of 1 MiB 1.2 times and
// of 4 MiB 1.0 times; two or four writes in flight gained nothing, since ext4
// holds the inode lock through a write that extends the file (bench/README.md).
inline constexpr std::size_t kDirectPieceBytes = 4 * 1024 * 1024;

struct DataWriter {
  const FileOps* ops;
  int fd;
  DataWrites writes;  // kDirect until the kernel refuses a step of it
  bool directOn;      // O_DIRECT is set on fd
  long long offset;   // fd's offset
  Writeback writeback;
  bool fallbackWriteback = false;  // the route's writeback once direct writes are refused
};

// Writes to out.fd from its current offset on out.writes' path, with the
// writeback `route` gives the buffered path and its fallback (route.h).
DataWriter beginDataWriter(const FileOps& ops, const OutputFile& out, const Route& route);

// Bytes per piece for a pipeline writing through `writer`: `chunkBytes`, or
// for direct writes kDirectPieceBytes, since they wait for the device one at
// a time.
std::size_t pieceBytesFor(const DataWriter& writer, std::size_t chunkBytes);

// Where the first piece of an enciphering run should end in the output, to
// be followed by aligned writes only: the end of the first direct-I/O unit,
// which goes through the cache with the header; 0 for buffered writes.
long long firstPieceEnd(const DataWriter& writer);

// Writes all `count` bytes at `bytes`, retrying short writes and EINTR.
// Fails with the errno of a write error or a writeback error (some bytes may
// have been written).
IoOutcome writeData(DataWriter* writer, const void* bytes, std::size_t count);

// Clears O_DIRECT, so that whatever is written to the file after the data (a
// stream's header) may be unaligned.
void endDataWriter(DataWriter* writer);

}  // namespace kaltor
