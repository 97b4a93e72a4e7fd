// SPDX-License-Identifier: MIT
// The spool gives back what it has sent while it sends, rather than all at
// once when it is closed: its allocated blocks shrink under a long send into a
// pipe, and the bytes that come out are still the spool's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/bytes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/support/stream_sink.h"
#include "tool/io/file_ops.h"
#include "tool/output/output_way.h"

namespace {

constexpr std::size_t kSpoolBytes = 48u << 20;

long long allocatedBytes(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}

// Reads `fd` until its end, all of it into `*got`; once `*got` holds
// `pauseAt` bytes, waits (at most five seconds) until `spoolFd` holds at most
// `mostAllocated` bytes, recording in `*seen` what it last held.
void drain(int fd, std::string* got, std::size_t pauseAt, int spoolFd, long long mostAllocated,
           long long* seen) {
  char buf[64 * 1024];
  bool paused = false;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got->append(buf, static_cast<std::size_t>(n));
    if (paused || got->size() < pauseAt) continue;
    paused = true;
    for (int i = 0; i < 500; ++i) {
      *seen = allocatedBytes(spoolFd);
      if (*seen <= mostAllocated) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

TEST(SpoolGivenBack, ItsBlocksShrinkWhileItIsSentAndItsBytesArrive) {
  testsupport::ScratchDir dir;
  streamtest::TmpdirSetting tmpdir{dir.path.c_str()};
  {
    // A file system that cannot punch holes keeps its spool whole.
    const int probe = open(dir.at("probe").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(probe, 0);
    const bool punches = ftruncate(probe, 8192) == 0 && write(probe, "x", 1) == 1 &&
                         fallocate(probe, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
    close(probe);
    unlink(dir.at("probe").c_str());
    if (!punches) KALTOR_SKIP(testsupport::Lack::kFileSystem) << "no hole punching in /tmp";
  }
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  kaltor::OutputFile out;
  out.regular = false;
  out.inherited = false;
  ASSERT_TRUE(kaltor::kWriteSpool.open(&out, pipeFds[1], 0600, kaltor::posixFileOps));
  const std::string bytes = testsupport::randomString(kSpoolBytes, 7);
  ASSERT_EQ(write(out.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The commit closes the spool; this one keeps its inode in sight.
  const int spool = dup(out.fd);
  ASSERT_GE(spool, 0);
  const long long full = allocatedBytes(spool);
  ASSERT_GE(full, static_cast<long long>(kSpoolBytes));

  std::string got;
  long long seen = -1;
  // Three quarters read: at most the unread quarter, the pipe and a few
  // steps are still held.
  std::thread reader(drain, pipeFds[0], &got, kSpoolBytes / 4 * 3, spool,
                     static_cast<long long>(kSpoolBytes / 2), &seen);
  const kaltor::IoOutcome sent = kaltor::kWriteSpool.commit(&out, kaltor::posixFileOps);
  reader.join();
  close(pipeFds[0]);
  close(spool);
  EXPECT_EQ(sent.error, 0);
  EXPECT_LE(seen, static_cast<long long>(kSpoolBytes / 2)) << "of " << full;
  EXPECT_TRUE(got == bytes) << got.size() << " bytes arrived of " << bytes.size();
}

}  // namespace
