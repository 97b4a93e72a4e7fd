// SPDX-License-Identifier: MIT
#include "tool/run/data_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kaltor {

namespace {

std::size_t unitOf(const DataWrites& writes) {
  return writes.memAlign > writes.offsetAlign ? writes.memAlign : writes.offsetAlign;
}

// Sets or clears O_DIRECT on the output; false when the kernel refuses.
bool setDirect(DataWriter* w, bool on) {
  if (w->directOn == on) return true;
  const int flags = w->ops->fcntl(w->fd, F_GETFL, 0);
  if (flags < 0 || w->ops->fcntl(w->fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) != 0) {
    return false;
  }
  w->directOn = on;
  return true;
}

// From here on buffered, and followed by the writeback as a buffered run is.
void refuseDirect(DataWriter* w) {
  w->writes = DataWrites{};
  (void)setDirect(w, false);
  w->writeback = beginWriteback(w->fd, w->fallbackWriteback);
}

// The bytes at `p` that can go out with O_DIRECT in one write: none unless the
// offset and the memory are aligned, else the whole units of `count`.
std::size_t directSpan(const DataWriter& w, const std::uint8_t* p, std::size_t count) {
  if (w.writes.path != DataPath::kDirect) return 0;
  const std::size_t unit = unitOf(w.writes);
  if (reinterpret_cast<std::uintptr_t>(p) % w.writes.memAlign != 0 ||
      static_cast<unsigned long long>(w.offset) % w.writes.offsetAlign != 0) {
    return 0;
  }
  return count / unit * unit;
}

}  // namespace

DataWriter beginDataWriter(const FileOps& ops, const OutputFile& out, const Route& route) {
  DataWriter w{&ops, out.fd, out.writes, false, 0, Writeback{-1, 0, 0}, route.fallbackWriteback};
  if (w.writes.path == DataPath::kDirect) {
    const off_t at = ops.lseek(out.fd, 0, SEEK_CUR);
    if (at >= 0) {
      w.offset = at;
      return w;
    }
    w.writes = DataWrites{};
  }
  w.writeback = beginWriteback(out.fd, route.writeback);
  return w;
}

std::size_t pieceBytesFor(const DataWriter& w, std::size_t chunkBytes) {
  return w.writes.path == DataPath::kDirect ? kDirectPieceBytes : chunkBytes;
}

long long firstPieceEnd(const DataWriter& w) {
  if (w.writes.path != DataPath::kDirect) return 0;
  // One page at least, so that the first aligned write lands beyond the page
  // that holds the header.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t unit = unitOf(w.writes);
  return static_cast<long long>(unit > page ? unit : page);
}

IoOutcome writeData(DataWriter* w, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (count > 0) {
    const std::size_t span = directSpan(*w, p, count);
    if (span == 0) break;
    if (!setDirect(w, true)) {
      refuseDirect(w);
      break;
    }
    const ssize_t n = w->ops->write(w->fd, p, span);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL) {
      refuseDirect(w);
      break;
    }
    if (n < 0) return {errno};
    if (n == 0) return {ENOSPC};
    p += n;
    count -= static_cast<std::size_t>(n);
    w->offset += n;
  }
  if (count == 0) return {0};
  // A partial unit, or memory or an offset out of line: a plain write.
  if (!setDirect(w, false)) return {errno};
  const IoOutcome wrote = writeAll(*w->ops, w->fd, p, count);
  if (wrote.error != 0) return wrote;
  w->offset += static_cast<long long>(count);
  // A writeback error reported here is not reported again to the final fsync,
  // so it fails the run as the write itself would.
  return {noteWritten(&w->writeback, count)};
}

void endDataWriter(DataWriter* w) { (void)setDirect(w, false); }

}  // namespace kaltor
