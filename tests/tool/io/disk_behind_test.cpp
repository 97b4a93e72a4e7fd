// SPDX-License-Identifier: MIT
// The one check for a disk behind a file, which the writeback and the drop of
// an old output's pages both take: the mount table is the oracle, read apart
// from the file system's magic number the check reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tool/io/file_ops.h"

namespace {

// The file system type of the mount that holds `path` (a folder), from
// /proc/self/mountinfo: the longest mount point that is a prefix of it.
std::string mountTypeOf(const std::string& path) {
  const std::string real = std::filesystem::canonical(path).string();
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  std::string best;
  std::string type;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, word;
    fields >> id >> parent >> device >> root >> point;
    const bool holds = real == point || point == "/" || real.rfind(point + "/", 0) == 0;
    if (!holds || point.size() < best.size()) continue;
    while (fields >> word && word != "-") {
    }
    fields >> word;
    best = point;
    type = word;
  }
  return type;
}

// File systems that keep their files in memory only: devtmpfs is a tmpfs (or a
// ramfs) inside, and /dev/shm is one where /dev is bound into a chroot.
bool inMemory(const std::string& type) {
  return type == "tmpfs" || type == "ramfs" || type == "devtmpfs";
}

// Every mount point of those types that can be opened here.
std::vector<std::string> memoryMounts() {
  std::ifstream table("/proc/self/mountinfo");
  std::vector<std::string> points;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, word;
    fields >> id >> parent >> device >> root >> point;
    while (fields >> word && word != "-") {
    }
    fields >> word;
    // Escaped names (a space is \040) are left out.
    if (inMemory(word) && point.find('\\') == std::string::npos) points.push_back(point);
  }
  return points;
}

TEST(DiskBehind, FollowsTheMountTable) {
  for (const std::string base : {"/dev/shm", "/tmp", "/var/tmp", KALTOR_BUILD_TREE}) {
    struct stat st;
    // A folder this user may not write (/dev/shm as a plain folder of a /dev
    // bound into a chroot) is checked by its mount in the next test.
    if (stat(base.c_str(), &st) != 0 || access(base.c_str(), W_OK) != 0) continue;
    const std::string type = mountTypeOf(base);
    SCOPED_TRACE(base + " on " + type);
    testsupport::ScratchDir dir(base);
    const int fd = open(dir.at("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kaltor::hasDiskBehind(fd), !inMemory(type));
    close(fd);
  }
}

// Every memory-only mount the table lists (/dev on devtmpfs among them), by a
// descriptor of its folder: nothing is written there.
TEST(DiskBehind, NoneBehindAMountInMemory) {
  for (const std::string& point : memoryMounts()) {
    const int fd = open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;  // covered by another mount, or closed to this user
    const std::string type = mountTypeOf(point);
    SCOPED_TRACE(point + " on " + type);
    EXPECT_EQ(kaltor::hasDiskBehind(fd), !inMemory(type));
    close(fd);
  }
}

TEST(DiskBehind, NoneBehindAClosedDescriptor) {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_FALSE(kaltor::hasDiskBehind(fd));
  EXPECT_FALSE(kaltor::hasDiskBehind(-1));
}

}  // namespace
