// SPDX-License-Identifier: MIT
// What the fake file system's sources share: an open descriptor's state and
// the seam's calls kept apart from fake_fs.cpp.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "tests/support/fake_fs.h"

namespace testsupport {

// Descriptors from here on are the fake's.
inline constexpr int kFirstFakeFd = 100;

struct FakeFs::OpenFile {
  std::shared_ptr<FakeNode> node;
  off_t offset = 0;  // a folder's: entries listed so far, "." and ".." first
  int flags = 0;
  std::string opened;      // the last component it was opened by; "<tmpfile>" for O_TMPFILE
  std::string listedPast;  // a folder's: the last name listed, the next ones sort after it
};

// The calls of fake_fs_more.cpp: folders listed, reads at an offset, the
// file system synced, and mappings, which no fake file has.
struct FakeMoreCalls {
  static int syncfs(int fd);
  static ssize_t readFolder(int fd, void* buf, std::size_t size);
  static ssize_t pread(int fd, void* buf, std::size_t count, off_t offset);
  static void* mmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset);
  static int munmap(void* addr, std::size_t length);
  static int madvise(void* addr, std::size_t length, int advice);
};

}  // namespace testsupport
