// SPDX-License-Identifier: MIT
// The kaltor binary writing to a small file system that fills up part-way
// through the run: the old output must survive whole under its name, a new name
// must not appear, no temporary file may stay, and the run must say so.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"

namespace {

using testsupport::entries;
using testsupport::exists;
using testsupport::permissionBits;
using testsupport::ProcessResult;
using testsupport::randomString;
using testsupport::readFile;
using testsupport::runKaltor;
using testsupport::ScratchDir;
using testsupport::writeFile;
using Names = std::vector<std::string>;

// Room for the old output (one page), but far less than the new one.
const char kMountOptions[] = "size=64k";
const std::size_t kPlainSize = 200 * 1024;
const char kOld[] = "old content, which must survive\n";

struct DiskFullCase {
  const char* name;
  const char* option;
  bool outputExists;
};
void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

class DiskFullTest : public ::testing::TestWithParam<DiskFullCase> {
 protected:
  void SetUp() override {
    small = dir.at("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, kMountOptions) != 0) {
      KALTOR_SKIP(testsupport::Lack::kPrivilege)
          << "cannot mount a " << kMountOptions << " tmpfs here (" << std::strerror(errno)
          << "); mounting needs root with CAP_SYS_ADMIN";
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted && umount(small.c_str()) != 0) umount2(small.c_str(), MNT_DETACH);
  }

  ScratchDir dir;
  std::string small;
  bool mounted = false;
};

TEST_P(DiskFullTest, OldOutputSurvivesWholeAndNoTemporaryFileStays) {
  const DiskFullCase& c = GetParam();
  const std::string plain = dir.at("plain");
  writeFile(plain, randomString(kPlainSize, 99));
  std::string in = plain;
  if (std::string(c.option) == "-d") {
    in = dir.at("enc");
    ProcessResult made = runKaltor({"-e", "pass", plain, in});
    ASSERT_EQ(made.exitStatus, 0) << made.stdOut;
  }
  const std::string out = small + "/out";
  if (c.outputExists) writeFile(out, kOld, 0600);

  ProcessResult r = runKaltor({c.option, "pass", in, out});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, "** ERROR writing data\n");
  if (c.outputExists) {
    EXPECT_EQ(readFile(out), kOld);
    EXPECT_EQ(permissionBits(out), 0600U);
    EXPECT_EQ(entries(small), (Names{"out"}));
  } else {
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(entries(small), Names{});
  }

  // With the space back, the same run succeeds: it was the space that failed.
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=2m"), 0);
  r = runKaltor({c.option, "pass", in, out});
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(entries(small), (Names{"out"}));
}

INSTANTIATE_TEST_SUITE_P(Runs, DiskFullTest,
                         ::testing::Values(DiskFullCase{"encipherOverOldOutput", "-e", true},
                                           DiskFullCase{"encipherToNewName", "-e", false},
                                           DiskFullCase{"decipherOverOldOutput", "-d", true},
                                           DiskFullCase{"decipherToNewName", "-d", false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// The same on a small ext4 on a loop device, where a large run's data goes
// out with O_DIRECT: a full disk refuses a direct write as it refuses a plain
// one. The image lives in /var/tmp, on a disk where there is one.
class DirectDiskFullTest : public ::testing::TestWithParam<DiskFullCase> {
 protected:
  void SetUp() override {
    mnt = dir.at("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const std::string image = dir.at("image");
    if (geteuid() != 0)
      KALTOR_SKIP(testsupport::Lack::kPrivilege) << "mounting a loop device needs root";
    if (!exists("/sbin/mkfs.ext4") && !exists("/usr/sbin/mkfs.ext4")) {
      KALTOR_SKIP(testsupport::Lack::kProgram)
          << "no mkfs.ext4 (e2fsprogs) to make the file system";
    }
    if (!exists("/bin/mount") && !exists("/usr/bin/mount")) {
      KALTOR_SKIP(testsupport::Lack::kProgram) << "no mount (util-linux's mount) for the image";
    }
    writeFile(image, "");
    if (truncate(image.c_str(), kImageBytes) != 0) {
      KALTOR_SKIP(testsupport::Lack::kFileSystem)
          << "cannot make a " << kImageBytes << "-byte image: " << std::strerror(errno);
    }
    const std::string made = "PATH=/sbin:/usr/sbin:$PATH mkfs.ext4 -q -F " + image +
                             " >/dev/null 2>&1 && mount -o loop " + image + " " + mnt +
                             " >/dev/null 2>&1";
    if (std::system(made.c_str()) != 0) {
      KALTOR_SKIP(testsupport::Lack::kDevice)
          << "cannot loop-mount an ext4 image here (no loop devices)";
    }
    mounted = true;
    if (!testsupport::takesDirectWrites(mnt)) {
      KALTOR_SKIP(testsupport::Lack::kFileSystem)
          << "this kernel's ext4 gives no direct-I/O alignment: nothing goes out direct";
    }
  }
  void TearDown() override {
    if (mounted && umount(mnt.c_str()) != 0) umount2(mnt.c_str(), MNT_DETACH);
  }

  static constexpr off_t kImageBytes = 16 * 1024 * 1024;
  ScratchDir dir{"/var/tmp"};
  std::string mnt;
  bool mounted = false;
};

TEST_P(DirectDiskFullTest, OldOutputSurvivesWholeAndNoTemporaryFileStays) {
  const DiskFullCase& c = GetParam();
  const std::string plain = dir.at("plain");
  const std::string in = std::string(c.option) == "-d" ? dir.at("enc") : plain;
  const auto makeInput = [&](std::size_t bytes) {
    writeFile(plain, randomString(bytes, 98));
    if (in != plain) {
      ProcessResult made = runKaltor({"-e", "pass", plain, in});
      ASSERT_EQ(made.exitStatus, 0) << made.stdOut;
    }
  };
  const std::string out = mnt + "/out";
  makeInput(24 * 1024 * 1024);  // more than the file system holds
  if (c.outputExists) writeFile(out, kOld, 0600);

  ProcessResult r = runKaltor({c.option, "pass", in, out});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, "** ERROR writing data\n");
  const Names left = c.outputExists ? Names{"lost+found", "out"} : Names{"lost+found"};
  EXPECT_EQ(entries(mnt), left);
  if (c.outputExists) {
    EXPECT_EQ(readFile(out), kOld);
    EXPECT_EQ(permissionBits(out), 0600U);
  }

  // A run that fits succeeds there: it was the space that failed.
  makeInput(6 * 1024 * 1024);
  r = runKaltor({c.option, "pass", in, out});
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(entries(mnt), (Names{"lost+found", "out"}));
  if (in == plain) {
    r = runKaltor({"-d", "pass", out, dir.at("back")});
    EXPECT_EQ(r.exitStatus, 0) << r.stdOut;
    EXPECT_TRUE(readFile(dir.at("back")) == readFile(plain));
  } else {
    EXPECT_TRUE(readFile(out) == readFile(plain));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, DirectDiskFullTest,
                         ::testing::Values(DiskFullCase{"encipherOverOldOutput", "-e", true},
                                           DiskFullCase{"encipherToNewName", "-e", false},
                                           DiskFullCase{"decipherOverOldOutput", "-d", true},
                                           DiskFullCase{"decipherToNewName", "-d", false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
