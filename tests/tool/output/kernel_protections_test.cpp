// SPDX-License-Identifier: MIT
// The kernel's protections of sticky world-writable folders (/tmp), switched on
// for the test: kaltor run as root refuses exactly where the kernel refuses a
// shell's `>`, so that another user's planted link or file never receives the
// output. Runs alone (RUN_SERIAL): the sysctls are machine-wide; the old values
// come back at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::exists;
using testsupport::readFile;
using testsupport::runKaltor;
using testsupport::ScratchDir;
using testsupport::writeFile;

const char kRootsFile[] = "root's own file, not to be touched\n";
const char kTheirs[] = "the other user's file\n";

std::string readSysctl(const std::string& name) {
  std::ifstream in("/proc/sys/fs/" + name);
  std::string value;
  in >> value;
  return value;
}

bool writeSysctl(const std::string& name, const std::string& value) {
  std::ofstream out("/proc/sys/fs/" + name);
  out << value << "\n";
  out.close();
  return out.good() && readSysctl(name) == value;
}

struct ProtectionCase {
  const char* name;
  const char* symlinks;  // fs.protected_symlinks for the run
  const char* regular;   // fs.protected_regular for the run
  // As nobody, in the sticky folder `sticky`: plants "out.kal".
  std::function<int(const std::string& sticky, const std::string& rootsFile)> plant;
  bool refused;
};
void PrintTo(const ProtectionCase& c, std::ostream* os) { *os << c.name; }

int plantLink(const std::string& sticky, const std::string& rootsFile) {
  return symlink(rootsFile.c_str(), (sticky + "/out.kal").c_str());
}
int plantDanglingLink(const std::string& sticky, const std::string& rootsFile) {
  return symlink((rootsFile + ".made").c_str(), (sticky + "/out.kal").c_str());
}
int plantOpenFile(const std::string& sticky, const std::string&) {
  writeFile(sticky + "/out.kal", kTheirs, 0666);
  return 0;
}

// A link as "-> its text", a file as its bytes: the planted name, read without
// following it (the kernel would refuse root that too).
std::string describe(const std::string& path) {
  char link[4096];
  const ssize_t n = readlink(path.c_str(), link, sizeof link);
  if (n >= 0) return "-> " + std::string(link, static_cast<std::size_t>(n));
  return readFile(path);
}

class KernelProtections : public ::testing::TestWithParam<ProtectionCase> {
 protected:
  void SetUp() override {
    if (!testsupport::canRunAsNobody()) GTEST_SKIP() << "needs root and the user nobody";
    // The settings are the machine's: a second suite running at the same time
    // would read this one's value as the one to restore, and leave it for good.
    lock = open("/run/kaltor-tests-sysctl.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) GTEST_SKIP() << "cannot lock the settings";
    oldSymlinks = readSysctl("protected_symlinks");
    oldRegular = readSysctl("protected_regular");
    if (oldSymlinks.empty() || oldRegular.empty()) GTEST_SKIP() << "no /proc/sys/fs here";
    const ProtectionCase& c = GetParam();
    if (!writeSysctl("protected_symlinks", c.symlinks) ||
        !writeSysctl("protected_regular", c.regular)) {
      restore();
      GTEST_SKIP() << "cannot set fs.protected_symlinks and fs.protected_regular here";
    }
  }
  void TearDown() override {
    restore();
    if (lock >= 0) close(lock);  // and with it the lock
  }
  void restore() {
    if (!oldSymlinks.empty()) writeSysctl("protected_symlinks", oldSymlinks);
    if (!oldRegular.empty()) writeSysctl("protected_regular", oldRegular);
  }

  ScratchDir dir;
  int lock = -1;
  std::string oldSymlinks;
  std::string oldRegular;
};

TEST_P(KernelProtections, RootRefusesWhereTheKernelRefuses) {
  const ProtectionCase& c = GetParam();
  const std::string sticky = dir.at("sticky");
  const std::string rootsFile = dir.at("roots");
  ASSERT_EQ(mkdir(sticky.c_str(), 0755), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  writeFile(rootsFile, kRootsFile, 0600);
  const std::string plain = testsupport::randomString(500, 3);
  writeFile(dir.at("plain"), plain, 0600);
  ASSERT_EQ(runKaltor({"-e", "pw", dir.at("plain"), dir.at("enc")}).exitStatus, 0);
  ASSERT_EQ(testsupport::inChild([&] { return c.plant(sticky, rootsFile); }, true), 0);
  const std::string before = describe(sticky + "/out.kal");

  // The shell's own verdict on the same name, as the reference.
  const bool shellRefuses =
      testsupport::inChild([&] {
        return open((sticky + "/out.kal").c_str(), O_WRONLY | O_CREAT, 0666) < 0 ? 0 : 1;
      }) == 0;
  EXPECT_EQ(shellRefuses, c.refused);
  if (exists(rootsFile + ".made")) unlink((rootsFile + ".made").c_str());

  const auto r = runKaltor({"-d", "pw", dir.at("enc"), sticky + "/out.kal"});
  if (c.refused) {
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.stdOut, "** ERROR, cannot open output file '" + sticky + "/out.kal'\n");
    EXPECT_EQ(describe(sticky + "/out.kal"), before);
    EXPECT_EQ(readFile(rootsFile), kRootsFile);
    EXPECT_FALSE(exists(rootsFile + ".made"));
  } else {
    EXPECT_EQ(r.exitStatus, 0) << r.stdOut;
    EXPECT_EQ(readFile(sticky + "/out.kal"), plain);
    EXPECT_EQ(describe(sticky + "/out.kal").rfind("-> ", 0) == 0, before.rfind("-> ", 0) == 0)
        << "a followed link stays a link";
  }
  EXPECT_EQ(testsupport::entries(sticky), std::vector<std::string>{"out.kal"});
}

INSTANTIATE_TEST_SUITE_P(
    Sysctls, KernelProtections,
    ::testing::Values(
        ProtectionCase{"plantedLinkRefused", "1", "0", plantLink, true},
        ProtectionCase{"plantedDanglingLinkRefused", "1", "0", plantDanglingLink, true},
        ProtectionCase{"othersOpenFileRefused", "0", "1", plantOpenFile, true},
        ProtectionCase{"othersOpenFileLevelTwoRefused", "0", "2", plantOpenFile, true},
        // Switched off, the kernel follows and so does kaltor.
        ProtectionCase{"plantedLinkFollowedWhenOff", "0", "0", plantLink, false},
        ProtectionCase{"othersOpenFileWrittenWhenOff", "0", "0", plantOpenFile, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
