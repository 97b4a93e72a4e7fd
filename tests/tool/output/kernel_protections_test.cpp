// SPDX-License-Identifier: MIT
// The kernel's protections of sticky world-writable folders (/tmp), as this
// machine has them set: kaltor run as root refuses exactly where the kernel
// refuses a shell's `>`, and follows where it follows, so that another user's
// planted link or file gets the output only where the kernel would hand it
// over. The settings are read, never written: they are the machine's, not this
// test's (the refusals under each setting are tested on the fake file system).
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include "tests/support/skips.h"

namespace {

using testsupport::exists;
using testsupport::readFile;
using testsupport::runKaltor;
using testsupport::ScratchDir;
using testsupport::writeFile;

const char kRootsFile[] = "root's own file, not to be touched\n";
const char kTheirs[] = "the other user's file\n";

// fs.<name> as this machine has it; -1 when it cannot be read.
int readSetting(const std::string& name) {
  std::ifstream in("/proc/sys/fs/" + name);
  int value = -1;
  in >> value;
  return in ? value : -1;
}

struct Settings {
  int symlinks;  // fs.protected_symlinks
  int regular;   // fs.protected_regular
};

struct ProtectionCase {
  const char* name;
  // As nobody, in the sticky folder `sticky`: plants "out.kal".
  std::function<int(const std::string& sticky, const std::string& rootsFile)> plant;
  // Whether the kernel refuses root's creating open of the planted name.
  std::function<bool(const Settings&)> refused;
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
    if (geteuid() != 0)
      KALTOR_SKIP(testsupport::Lack::kPrivilege) << "needs root to plant as nobody";
    if (!testsupport::canRunAsNobody()) KALTOR_SKIP(testsupport::Lack::kUser) << "no user nobody";
    settings = {readSetting("protected_symlinks"), readSetting("protected_regular")};
    if (settings.symlinks < 0 || settings.regular < 0) {
      KALTOR_SKIP(testsupport::Lack::kPrivilege) << "no /proc/sys/fs to read the settings from";
    }
  }

  ScratchDir dir;
  Settings settings{-1, -1};
};

TEST_P(KernelProtections, RootRefusesWhereTheKernelRefuses) {
  const ProtectionCase& c = GetParam();
  const bool refused = c.refused(settings);
  SCOPED_TRACE("fs.protected_symlinks " + std::to_string(settings.symlinks) +
               ", fs.protected_regular " + std::to_string(settings.regular));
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
  EXPECT_EQ(shellRefuses, refused);
  if (exists(rootsFile + ".made")) unlink((rootsFile + ".made").c_str());

  const auto r = runKaltor({"-d", "pw", dir.at("enc"), sticky + "/out.kal"});
  if (refused) {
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

// Root's open in a folder of root's: a link of nobody's is not followed under
// protected_symlinks; nobody's file is not opened with O_CREAT under
// protected_regular (1 and 2 alike, the folder being world-writable).
INSTANTIATE_TEST_SUITE_P(
    AsTheMachineIsSet, KernelProtections,
    ::testing::Values(ProtectionCase{"plantedLink", plantLink,
                                     [](const Settings& s) { return s.symlinks != 0; }},
                      ProtectionCase{"plantedDanglingLink", plantDanglingLink,
                                     [](const Settings& s) { return s.symlinks != 0; }},
                      ProtectionCase{"othersOpenFile", plantOpenFile,
                                     [](const Settings& s) { return s.regular != 0; }}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
