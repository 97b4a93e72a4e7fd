// SPDX-License-Identifier: MIT
// What a large run leaves in the page cache: the old output it replaced is not
// kept there (its content, under another name, stays whole), and where the
// file system takes direct writes, neither is the new output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/skips.h"

namespace {

using testsupport::randomString;
using testsupport::readFile;
using testsupport::writeFile;

// Pages of the file `path` in the page cache.
long residentPages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return -1;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  long count = -1;
  if (mincore(map, size, resident.data()) == 0) {
    count = 0;
    for (unsigned char r : resident) count += r & 1;
  }
  munmap(map, size);
  return count;
}

class PageCache : public tooltest::EndToEnd {};

// A file on a disk, which /tmp may not be.
TEST_F(PageCache, ALargeRunLeavesItsNewOutputOutOfTheCache) {
  const testsupport::ScratchDir disk("/var/tmp");
  if (!testsupport::takesDirectWrites(disk.path)) {
    KALTOR_SKIP(testsupport::Lack::kFileSystem)
        << disk.path << " gives no direct-I/O alignment: its outputs go through the cache";
  }
  const std::string plain = randomString(9 * 1024 * 1024 + 5, 43);
  writeFile(disk.at("plain"), plain);
  auto r = kaltor({"-e", "pw", disk.at("plain"), disk.at("enc")});
  ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  // The page with the header and the page with the last partial block.
  EXPECT_LE(residentPages(disk.at("enc")), 2);
  r = kaltor({"-d", "pw", disk.at("enc"), disk.at("back")});
  ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_LE(residentPages(disk.at("back")), 1);
  EXPECT_TRUE(readFile(disk.at("back")) == plain);
}

TEST_F(PageCache, TheReplacedOutputsPagesAreDropped) {
  struct statfs fs;
  ASSERT_EQ(statfs(dir.path.c_str(), &fs), 0);
  if (fs.f_type == TMPFS_MAGIC)
    KALTOR_SKIP(testsupport::Lack::kFileSystem) << "tmpfs keeps a file's pages: nothing to drop";
  const std::string old = randomString(8 * 1024 * 1024, 41);
  writeFile(dir.at("out"), old);
  // An open descriptor keeps the old file after the run has renamed over
  // "out" (a second name would have the run write into the file instead).
  const int fd = open(dir.at("out").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::string held = "/proc/self/fd/" + std::to_string(fd);
  // Clean and in the cache, as an output written some time ago.
  ASSERT_EQ(fsync(fd), 0);
  ASSERT_EQ(readFile(held), old);
  ASSERT_GT(residentPages(held), 0);
  writeFile(dir.at("plain"), randomString(5 * 1024 * 1024, 42));

  const auto r = kaltor({"-e", "pw", dir.at("plain"), dir.at("out")});
  ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(residentPages(held), 0);
  EXPECT_EQ(readFile(held), old);
  close(fd);
}

}  // namespace
