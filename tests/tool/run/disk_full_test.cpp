// SPDX-License-Identifier: MIT
// The kaltor binary writing to a small file system that fills up part-way
// through the run: the old output must survive whole under its name, a new name
// must not appear, no temporary file may stay, and the run must say so.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
  // Past 4 MiB a new output on tmpfs is ciphered into its mapped pages,
  // sized first: the pages, not the size, are what the file system refuses.
  std::size_t plainSize = kPlainSize;
};
void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

// A small tmpfs at dir/small for each test, where this process may mount one.
template <typename Base>
class OnSmallTmpfs : public Base {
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

class DiskFullTest : public OnSmallTmpfs<::testing::TestWithParam<DiskFullCase>> {};

TEST_P(DiskFullTest, OldOutputSurvivesWholeAndNoTemporaryFileStays) {
  const DiskFullCase& c = GetParam();
  const std::string plain = dir.at("plain");
  writeFile(plain, randomString(c.plainSize, 99));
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
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
  r = runKaltor({c.option, "pass", in, out});
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(entries(small), (Names{"out"}));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DiskFullTest,
    ::testing::Values(DiskFullCase{"encipherOverOldOutput", "-e", true},
                      DiskFullCase{"encipherToNewName", "-e", false},
                      DiskFullCase{"decipherOverOldOutput", "-d", true},
                      DiskFullCase{"decipherToNewName", "-d", false},
                      DiskFullCase{"encipherMappedToNewName", "-e", false, 6 * 1024 * 1024 + 5},
                      DiskFullCase{"decipherMappedOverOldOutput", "-d", true, 6 * 1024 * 1024 + 5}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The long forms on the same small file system: the message names the
// output, or the spool's folder, and the system's reason; an output appended
// to is cut back to what it held.
class SmallTmpfs : public OnSmallTmpfs<::testing::Test> {
 protected:
  void SetUp() override {
    OnSmallTmpfs::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    writeFile(dir.at("pw"), "pw\n");
    writeFile(dir.at("plain"), randomString(kPlainSize, 97));
    ASSERT_EQ(mkdir(dir.at("tmp").c_str(), 0700), 0);
  }
  ProcessResult sh(const std::string& script) {
    return testsupport::runShell("export TMPDIR=\"$PWD/tmp\"; " + script, dir.path);
  }
};

TEST_F(SmallTmpfs, AFullDiskIsNamedWithItsReason) {
  writeFile(small + "/out", kOld, 0600);
  // The small input goes through write(2); the large one is ciphered into the
  // output's mapped pages, which the file system refuses instead.
  writeFile(dir.at("large"), randomString(6 * 1024 * 1024 + 5, 96));
  for (const char* input : {"plain", "large"}) {
    const ProcessResult r =
        sh(std::string("k --encipher --passphrase-fd 3 ") + input + " small/out 3< pw");
    EXPECT_EQ(r.exitStatus, 1) << input;
    EXPECT_EQ(r.stdOut, "") << input;
    EXPECT_EQ(r.stdErr, "kaltor: small/out: cannot write: No space left on device\n") << input;
    EXPECT_EQ(readFile(small + "/out"), kOld) << input;
    EXPECT_EQ(entries(small), (Names{"out"})) << input;
  }
}

// TMPDIR on the full file system: the spool's folder and its reason, not the
// output, which gets nothing.
TEST_F(SmallTmpfs, AFullSpoolFolderIsNamedAsTheSpools) {
  const ProcessResult r =
      sh("export TMPDIR=\"$PWD/small\"; "
         "{ cat plain | k --encipher --passphrase-fd 3 - - 3< pw; echo \"status $?\" >&2; } | "
         "cat > made.kal");
  EXPECT_EQ(r.stdErr, "kaltor: " + small +
                          ": cannot write the stream's spool in this folder: No space left on "
                          "device\nstatus 1\n");
  EXPECT_EQ(readFile(dir.at("made.kal")), "");
  EXPECT_EQ(entries(small), Names{});
}

// `>>` onto the full file system: the part sent before the disk filled is
// taken off again, and the file holds what it held.
TEST_F(SmallTmpfs, AnAppendedOutputIsCutBackToWhatItHeld) {
  writeFile(small + "/log.kal", kOld, 0600);
  const ProcessResult r =
      sh("cat plain | k --encipher --passphrase-fd 3 - - 3< pw >> small/log.kal");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdErr, "kaltor: standard output: cannot write: No space left on device\n");
  const std::string left = readFile(small + "/log.kal");
  EXPECT_TRUE(left == kOld) << left.size() << " bytes left";
  EXPECT_EQ(entries(dir.at("tmp")), Names{});

  // With room, the same append adds the whole file after the old bytes.
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=2m"), 0);
  const ProcessResult ok =
      sh("cat plain | k --encipher --passphrase-fd 3 - - 3< pw >> small/log.kal");
  EXPECT_EQ(ok.exitStatus, 0) << ok.stdErr;
  const std::string now = readFile(small + "/log.kal");
  EXPECT_EQ(now.substr(0, std::strlen(kOld)), kOld);
  EXPECT_EQ(now.size(), std::strlen(kOld) + 16 + kPlainSize);
}

// Past the file-size limit (ulimit -f) a write fails with EFBIG rather than
// SIGXFSZ ending the process: said with its reason, the old output whole.
TEST(FileSizeLimit, IsNamedWithItsReasonAndLeavesTheOldOutput) {
  ScratchDir dir;
  writeFile(dir.at("pw"), "pw\n");
  writeFile(dir.at("plain"), randomString(kPlainSize, 96));
  writeFile(dir.at("out"), kOld, 0600);
  testsupport::ProcessOptions options;
  options.stdinPath = dir.at("pw");
  options.fileSizeLimit = 64 * 1024;
  const ProcessResult r = runKaltor({"--encipher", dir.at("plain"), dir.at("out")}, options);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdErr, "kaltor: " + dir.at("out") + ": cannot write: File too large\n");
  EXPECT_EQ(readFile(dir.at("out")), kOld);
  EXPECT_EQ(entries(dir.path), (Names{"out", "plain", "pw"}));
}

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

// A kept inode (two names) over a sparse old file on a nearly full ext4: the
// temporary file fits, the reservation over the old file's holes does not.
// ext4 keeps what a failed fallocate took; the run gives it back, so the free
// space is what it was, and both names hold the old bytes.
TEST(KeptInodeDiskFull, AFailedReservationGivesTheSpaceBack) {
  if (geteuid() != 0) {
    KALTOR_SKIP(testsupport::Lack::kPrivilege) << "mounting a loop device needs root";
  }
  if (!exists("/sbin/mkfs.ext4") && !exists("/usr/sbin/mkfs.ext4")) {
    KALTOR_SKIP(testsupport::Lack::kProgram) << "no mkfs.ext4 (e2fsprogs) to make the file system";
  }
  if (!exists("/bin/mount") && !exists("/usr/bin/mount")) {
    KALTOR_SKIP(testsupport::Lack::kProgram) << "no mount (util-linux's mount) for the image";
  }
  ScratchDir dir{"/var/tmp"};
  const std::string mnt = dir.at("mnt");
  const std::string image = dir.at("image");
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  writeFile(image, "");
  ASSERT_EQ(truncate(image.c_str(), 16 * 1024 * 1024), 0);
  const std::string made = "PATH=/sbin:/usr/sbin:$PATH mkfs.ext4 -q -F " + image +
                           " >/dev/null 2>&1 && mount -o loop " + image + " " + mnt +
                           " >/dev/null 2>&1";
  if (std::system(made.c_str()) != 0) {
    KALTOR_SKIP(testsupport::Lack::kDevice)
        << "cannot loop-mount an ext4 image here (no loop devices)";
  }
  struct Unmount {
    std::string path;
    ~Unmount() {
      if (umount(path.c_str()) != 0) umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{mnt};
  const auto freeBytes = [&] {
    sync();
    struct statvfs fs;
    EXPECT_EQ(statvfs(mnt.c_str(), &fs), 0);
    return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
  };
  const std::string out = mnt + "/out";
  const std::string head = randomString(4096, 95);
  writeFile(out, head, 0644);
  ASSERT_EQ(truncate(out.c_str(), 8 * 1024 * 1024), 0);
  ASSERT_EQ(link(out.c_str(), (mnt + "/other").c_str()), 0);
  writeFile(dir.at("plain"), randomString(3 * 1024 * 1024, 94));
  // Room for the temporary file and half the reservation.
  const long long room = 4 * 1024 * 1024 + 512 * 1024;
  writeFile(mnt + "/filler", std::string(static_cast<std::size_t>(freeBytes() - room), 'f'));
  const long long before = freeBytes();

  const ProcessResult r = runKaltor({"-e", "pass", dir.at("plain"), out});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, "** ERROR writing data\n");
  const long long after = freeBytes();
  EXPECT_LE(before - after, 64 * 1024) << "bytes of free space kept: " << before - after;
  const std::string now = readFile(mnt + "/other");
  EXPECT_EQ(now.size(), 8U * 1024 * 1024);
  EXPECT_TRUE(now.compare(0, head.size(), head) == 0 &&
              now.find_first_not_of('\0', head.size()) == std::string::npos);
  EXPECT_EQ(entries(mnt), (Names{"filler", "lost+found", "other", "out"}));
}

}  // namespace
