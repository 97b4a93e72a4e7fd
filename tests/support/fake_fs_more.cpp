// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "tests/support/fake_fs.h"
#include "tests/support/fake_fs_inner.h"

namespace testsupport {

namespace {

// Lists folders, reads at an offset, syncs and maps for the fake. The calls that take a descriptor
// look it up in the current FakeFs, then ask its fault rules, and only afterwards pass a
// descriptor below 100 to the real system or check the fake one. A forced error therefore comes
// before EBADF and reaches real descriptors too. Folder listings keep their place in the shared
// OpenFile, while pread leaves its offset alone.
bool isFake(int fd) { return fd >= kFirstFakeFd; }

int fail(int error) {
  errno = error;
  return -1;
}

// A record of getdents64's layout for `name`, at `to` with `room` bytes
// left: its length, or 0 when it does not fit.
std::size_t putEntry(char* to, std::size_t room, ino_t ino, unsigned char type,
                     const std::string& name) {
  // Rounded up so that the next record starts aligned. With d_name at 19 and an alignment of 8, as
  // on 64-bit Linux, "." needs 21 bytes and takes 24.
  const std::size_t bytes = (offsetof(dirent64, d_name) + name.size() + 1 + alignof(dirent64) - 1) /
                            alignof(dirent64) * alignof(dirent64);
  if (bytes > room) return 0;
  // Clears the padding after the name and d_off, which is not set below and so reads 0.
  std::memset(to, 0, bytes);
  auto* e = reinterpret_cast<dirent64*>(to);
  e->d_ino = ino;
  e->d_reclen = static_cast<unsigned short>(bytes);
  e->d_type = type;
  std::memcpy(e->d_name, name.c_str(), name.size() + 1);
  return bytes;
}

}  // namespace

int FakeMoreCalls::syncfs(int fd) {
  FakeFs& s = FakeFs::current();
  const auto it = s.fds_.find(fd);
  // An unknown or real descriptor has no table entry to take a name from, so it passes null.
  if (int e = s.fault(FakeOp::syncfs, it == s.fds_.end() ? nullptr : it->second->opened.c_str())) {
    return fail(e);
  }
  if (!isFake(fd)) return ::syncfs(fd);
  return it == s.fds_.end() ? fail(EBADF) : 0;
}

// As the kernel's: "." and ".." first, then the names after the last one
// listed, so that a name added or removed meanwhile moves no other.
ssize_t FakeMoreCalls::readFolder(int fd, void* buf, std::size_t size) {
  FakeFs& s = FakeFs::current();
  const auto it = s.fds_.find(fd);
  if (int e =
          s.fault(FakeOp::readFolder, it == s.fds_.end() ? nullptr : it->second->opened.c_str())) {
    return fail(e);
  }
  if (!isFake(fd)) return ::getdents64(fd, buf, size);
  if (it == s.fds_.end() || (it->second->flags & O_PATH) != 0) return fail(EBADF);
  FakeFs::OpenFile& f = *it->second;
  if (!S_ISDIR(f.node->mode)) return fail(ENOTDIR);
  auto* out = static_cast<char*>(buf);
  std::size_t used = 0;
  // The offset outlives the call, so a listing cut short after "." goes on with "..".
  while (f.offset < 2) {
    const FakeNode& self = f.offset == 0 ? *f.node : *f.node->parent;
    const std::size_t put =
        putEntry(out + used, size - used, self.ino, DT_DIR, f.offset == 0 ? "." : "..");
    if (put == 0) return used > 0 ? static_cast<ssize_t>(used) : fail(EINVAL);
    used += put;
    ++f.offset;
  }
  const auto& entries = f.node->entries;
  // Searching by name works even if the last one listed is gone: after "b", with "b" removed, the
  // next is still "c". A new "aa" sorts before "b" and is not listed.
  for (auto e = f.offset == 2 ? entries.begin() : entries.upper_bound(f.listedPast);
       e != entries.end(); ++e) {
    const std::size_t put = putEntry(out + used, size - used, e->second->ino,
                                     static_cast<unsigned char>(IFTODT(e->second->mode)), e->first);
    // A full buffer ends the call with the records that fit; the place moves only after a record
    // is stored, so the next call starts with this one. EINVAL means not even one fitted.
    if (put == 0) return used > 0 ? static_cast<ssize_t>(used) : fail(EINVAL);
    used += put;
    f.listedPast = e->first;
    ++f.offset;
  }
  // 0 here means that no name was left, the end of the folder.
  return static_cast<ssize_t>(used);
}

// As read at `offset`, leaving the descriptor's own, under the same byte
// faults (readFailsAfter) and count of bytes read.
ssize_t FakeMoreCalls::pread(int fd, void* buf, std::size_t count, off_t offset) {
  FakeFs& s = FakeFs::current();
  const auto it = s.fds_.find(fd);
  if (int e = s.fault(FakeOp::pread, it == s.fds_.end() ? nullptr : it->second->opened.c_str())) {
    return fail(e);
  }
  if (!isFake(fd)) return ::pread(fd, buf, count, offset);
  if (it == s.fds_.end() || (it->second->flags & O_PATH) != 0 ||
      (it->second->flags & O_ACCMODE) == O_WRONLY) {
    return fail(EBADF);
  }
  if (offset < 0) return fail(EINVAL);
  const FakeNode& n = *it->second->node;
  if (S_ISDIR(n.mode)) return fail(EISDIR);
  if (s.readFailsAfter >= 0) {
    // The limit is tested before the file's end, so once it is used up even a read past the end
    // gives EIO. With a limit of 10 and 8 bytes read, a count of 5 is cut to 2 and the next call
    // fails.
    if (s.bytesRead >= s.readFailsAfter) return fail(EIO);
    count = std::min<std::size_t>(count, static_cast<std::size_t>(s.readFailsAfter - s.bytesRead));
  }
  // Also keeps the subtraction below positive, as its cast to an unsigned type needs.
  if (offset >= n.size) return 0;
  const std::size_t take = std::min<std::size_t>(count, static_cast<std::size_t>(n.size - offset));
  auto* to = static_cast<char*>(buf);
  for (std::size_t i = 0; i < take; ++i) {
    const auto at = static_cast<std::size_t>(offset) + i;
    to[i] = at < n.data.size() ? n.data[at] : '\0';
  }
  s.bytesRead += static_cast<long long>(take);
  return static_cast<ssize_t>(take);
}

void* FakeMoreCalls::mmap(void* addr, std::size_t length, int prot, int flags, int fd,
                          off_t offset) {
  FakeFs& s = FakeFs::current();
  const auto it = s.fds_.find(fd);
  if (int e = s.fault(FakeOp::mmap, it == s.fds_.end() ? nullptr : it->second->opened.c_str())) {
    errno = e;
    return MAP_FAILED;
  }
  // An anonymous mapping, with descriptor -1, is real memory and goes to the system.
  if (fd < 0 || !isFake(fd)) return ::mmap(addr, length, prot, flags, fd, offset);
  errno = it == s.fds_.end() ? EBADF : ENODEV;
  return MAP_FAILED;
}

// No fake file is ever mapped: these are the real calls.
int FakeMoreCalls::munmap(void* addr, std::size_t length) { return ::munmap(addr, length); }

int FakeMoreCalls::madvise(void* addr, std::size_t length, int advice) {
  return ::madvise(addr, length, advice);
}

}  // namespace testsupport
