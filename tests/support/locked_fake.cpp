// SPDX-License-Identifier: MIT
#include "tests/support/locked_fake.h"

#include <mutex>

#include "tests/support/fake_fs.h"

namespace testsupport {

namespace {

// Lets several threads share the current FakeFs by running six of its calls under one mutex. Each
// wrapper takes the lock, then forwards through FakeFs::ops(). One lock serves all six because
// they work on the same descriptor table and counters. It is not recursive, so nothing run inside
// a locked call may make another.
std::mutex fakeLock;

ssize_t lockedRead(int fd, void* buf, std::size_t count) {
  const std::lock_guard<std::mutex> held(fakeLock);
  return FakeFs::ops().read(fd, buf, count);
}

ssize_t lockedWrite(int fd, const void* buf, std::size_t count) {
  const std::lock_guard<std::mutex> held(fakeLock);
  return FakeFs::ops().write(fd, buf, count);
}

off_t lockedLseek(int fd, off_t offset, int whence) {
  const std::lock_guard<std::mutex> held(fakeLock);
  return FakeFs::ops().lseek(fd, offset, whence);
}

int lockedFcntl(int fd, int cmd, int arg) {
  const std::lock_guard<std::mutex> held(fakeLock);
  return FakeFs::ops().fcntl(fd, cmd, arg);
}

ssize_t lockedPread(int fd, void* buf, std::size_t count, off_t offset) {
  const std::lock_guard<std::mutex> held(fakeLock);
  return FakeFs::ops().pread(fd, buf, count, offset);
}

void* lockedMmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset) {
  const std::lock_guard<std::mutex> held(fakeLock);
  return FakeFs::ops().mmap(addr, length, prot, flags, fd, offset);
}

}  // namespace

kaltor::FileOps lockedFakeOps() {
  kaltor::FileOps ops = FakeFs::ops();
  // Entries not replaced here stay unlocked, so they must not overlap with another thread's calls
  // on the fake.
  ops.read = lockedRead;
  ops.write = lockedWrite;
  ops.lseek = lockedLseek;
  ops.fcntl = lockedFcntl;
  ops.pread = lockedPread;
  ops.mmap = lockedMmap;
  return ops;
}

}  // namespace testsupport
