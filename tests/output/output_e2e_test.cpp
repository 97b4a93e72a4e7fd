// The output file through the kaltor binary: the same file as input and output,
// modes, devices, runs killed or signalled mid-file, writes the kernel refuses,
// and what each leaves on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/fifo.h"
#include "tests/support/killed_run.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::entries;
using testsupport::execKaltor;
using testsupport::exists;
using testsupport::expectKilledRunLeftOutput;
using testsupport::inodeOf;
using testsupport::KillCase;
using testsupport::openFifoWriter;
using testsupport::permissionBits;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::randomString;
using testsupport::readFile;
using testsupport::runKaltor;
using testsupport::ScratchDir;
using testsupport::waitExitStatus;
using testsupport::writeFile;
using Names = std::vector<std::string>;

const char kOld[] = "old content, which must survive\n";

std::size_t encipheredLength(std::size_t n) { return 16 + 16 * ((n + 15) / 16); }

class OutputE2eTest : public ::testing::Test {
 protected:
  ScratchDir dir;

  ProcessOptions inScratch() const {
    ProcessOptions options;
    options.cwd = dir.path;
    return options;
  }

  // Runs kaltor with `args` in the scratch directory.
  ProcessResult kaltor(const std::vector<std::string>& args, bool asNobody = false,
                       int umask = -1) {
    ProcessOptions options;
    options.cwd = dir.path;
    options.asNobody = asNobody;
    options.umask = umask;
    return runKaltor(args, options);
  }
};

// --- the same file as input and output ----------------------------------------------

struct SameFileCase {
  const char* name;
  const char* outArg;    // the output as named on the command line; "f" is the input
  const char* linkKind;  // "" | "symlink" | "hardlink": how outArg was made from f
  const char* replaced;  // the file that must hold the result
};
void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class SameFileTest : public OutputE2eTest, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFileTest, ReplacedByItsEnciphermentAndBack) {
  const SameFileCase& c = GetParam();
  const std::string plain = randomString(1000, 12345);
  writeFile(dir.at("f"), plain, 0640);
  std::string kind = c.linkKind;
  if (kind == "symlink") {
    ASSERT_EQ(symlink("f", dir.at(c.outArg).c_str()), 0);
  }
  if (kind == "hardlink") {
    ASSERT_EQ(link(dir.at("f").c_str(), dir.at(c.outArg).c_str()), 0);
  }
  ASSERT_EQ(kaltor({"-e", "pass", "f", "ref"}).exitStatus, 0);
  const std::string reference = readFile(dir.at("ref"));
  const Names before = entries(dir.path);
  std::string outArg = std::string(c.outArg) == "<absolute>" ? dir.at("f") : c.outArg;

  ProcessResult r = kaltor({"-e", "pass", "f", outArg});
  ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(r.stdOut, "");
  const std::string enciphered = readFile(dir.at(c.replaced));
  ASSERT_EQ(enciphered.size(), encipheredLength(plain.size()));
  // Data blocks depend on the plaintext alone: equal to a run into another file.
  EXPECT_EQ(enciphered.substr(16), reference.substr(16));
  EXPECT_EQ(permissionBits(dir.at(c.replaced)), 0640u);
  if (kind == "hardlink") {
    EXPECT_TRUE(readFile(dir.at("f")) == enciphered) << "every name sees the new content";
  }
  if (kind == "symlink") {
    struct stat st;
    ASSERT_EQ(lstat(dir.at(c.outArg).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(entries(dir.path), before);

  // Deciphering in place, through the same name, brings the original back.
  r = kaltor({"-d", "pass", outArg, outArg});
  ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(r.stdOut, "");
  EXPECT_EQ(readFile(dir.at(c.replaced)), plain);
  EXPECT_EQ(entries(dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(Names, SameFileTest,
                         ::testing::Values(SameFileCase{"plain", "f", "", "f"},
                                           SameFileCase{"dotSlash", "./f", "", "f"},
                                           SameFileCase{"absolute", "<absolute>", "", "f"},
                                           SameFileCase{"symlink", "link", "symlink", "f"},
                                           SameFileCase{"hardLink", "hard", "hardlink", "hard"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Failed runs and refused names are cases of the table in output_cases_test.cpp.

struct ModeCase {
  const char* name;
  int existingMode;  // -1: a new name
  int umask;
  mode_t expected;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class OutputModeTest : public OutputE2eTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OutputModeTest, PermissionBitsAfterRun) {
  const ModeCase& c = GetParam();
  writeFile(dir.at("plain"), randomString(40, 12345));
  if (c.existingMode >= 0) writeFile(dir.at("out"), kOld, static_cast<mode_t>(c.existingMode));
  ProcessResult r = kaltor({"-e", "pass", "plain", "out"}, false, c.umask);
  ASSERT_EQ(r.exitStatus, 0) << r.stdOut;
  EXPECT_EQ(readFile(dir.at("out")).size(), encipheredLength(40));
  EXPECT_EQ(permissionBits(dir.at("out")), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, OutputModeTest,
                         ::testing::Values(ModeCase{"existing0640", 0640, 022, 0640},
                                           ModeCase{"existing0600", 0600, 022, 0600},
                                           ModeCase{"existing0666", 0666, 077, 0666},
                                           ModeCase{"newUmask022", -1, 022, 0644},
                                           ModeCase{"newUmask027", -1, 027, 0640}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(OutputE2eTest, DevFullReportsAndStaysADevice) {
  struct stat st;
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
  writeFile(dir.at("plain"), randomString(100, 12345));
  ASSERT_EQ(kaltor({"-e", "pass", "plain", "enc"}).exitStatus, 0);

  ProcessResult r = kaltor({"-e", "pass", "plain", "/dev/full"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, "** ERROR writing output header\n");
  r = kaltor({"-d", "pass", "enc", "/dev/full"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.stdOut, "** ERROR writing data\n");
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(entries(dir.path), (Names{"enc", "plain"}));
}

TEST_F(OutputE2eTest, DevNullOutputSucceeds) {
  writeFile(dir.at("plain"), randomString(100, 12345));
  ProcessResult r = kaltor({"-e", "pass", "plain", "/dev/null"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.stdOut, "");
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// --- a run killed while it waits for more input ---------------------------------------

pid_t spawnKaltor(const std::vector<std::string>& args, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) execKaltor(args, cwd, open("/dev/null", O_WRONLY));
  return pid;
}

// Waits until the reader has taken every byte out of the FIFO and has its
// temporary file open beside the output, so the run is blocked mid-file. A plain
// user cannot see the files of the undumpable run; there a run that drained the
// FIFO and sleeps is blocked reading it, its output long open.
bool waitUntilBlockedMidRun(int fifo, pid_t pid, const std::string& dir) {
  for (int i = 0; i < 1000; ++i) {
    int unread = -1;
    bool drained = ioctl(fifo, FIONREAD, &unread) == 0 && unread == 0;
    const bool mid = testsupport::openFilesVisible(pid) ? testsupport::openTempSize(pid, dir) >= 0
                                                        : testsupport::sleeping(pid);
    if (drained && mid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A deciphering run from a FIFO into "out" in `dir`, held mid-file: it has the
// header and a quarter of the data, has output to write and waits for more.
struct HeldRun {
  pid_t pid = -1;
  int fifo = -1;
  std::string plain;
  std::string enc;
  bool held = false;  // it reached the middle of the file
};

HeldRun startHeldRun(const ScratchDir& dir) {
  HeldRun run;
  run.plain = randomString(4096, 12345);
  writeFile(dir.at("plain"), run.plain);
  ProcessOptions options;
  options.cwd = dir.path;
  if (runKaltor({"-e", "pass", "plain", "enc"}, options).exitStatus != 0) return run;
  run.enc = readFile(dir.at("enc"));
  if (mkfifo(dir.at("fifo").c_str(), 0644) != 0) return run;
  run.pid = spawnKaltor({"-d", "pass", "fifo", "out"}, dir.path);
  if (run.pid <= 0) return run;
  run.fifo = openFifoWriter(dir.at("fifo"));
  run.held = run.fifo >= 0 && write(run.fifo, run.enc.data(), 16 + 1024) == 16 + 1024 &&
             waitUntilBlockedMidRun(run.fifo, run.pid, dir.path);
  return run;
}

// Sends `signal` to the held run and returns how it ended.
int signalHeldRun(HeldRun* run, int signal) {
  if (run->pid <= 0) return -1;
  kill(run->pid, run->held ? signal : SIGKILL);
  const int status = waitExitStatus(run->pid);
  if (run->fifo >= 0) close(run->fifo);
  return status;
}

class KilledRunTest : public OutputE2eTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledRunTest, OutputNameHoldsOldContentOrNothing) {
  const KillCase& c = GetParam();
  if (c.outputExists) writeFile(dir.at("out"), kOld);
  HeldRun run = startHeldRun(dir);
  const int status = signalHeldRun(&run, c.signal);
  ASSERT_TRUE(run.held) << "the run did not reach the middle of the file";
  expectKilledRunLeftOutput(c, status, dir, kOld, {"enc", "fifo", "plain"});
}

// SIGKILL where the temporary file is unnamed: on tmpfs and on the file system
// of the build tree, each only where it has O_TMPFILE and (the build tree) is
// not tmpfs itself.
struct KillPlace {
  const char* name;
  const char* base;
  bool outputExists;
};
void PrintTo(const KillPlace& c, std::ostream* os) { *os << c.name; }

std::string whyNotThere(const std::string& base) {
  struct stat here;
  struct stat shm;
  if (stat(base.c_str(), &here) != 0) return base + " is missing";
  if (base != "/dev/shm" && stat("/dev/shm", &shm) == 0 && shm.st_dev == here.st_dev) {
    return base + " is the tmpfs of /dev/shm, tried already";
  }
  const int probe = open(base.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0) return base + " has no O_TMPFILE (" + std::strerror(errno) + ")";
  close(probe);
  return "";
}

class KilledOnFileSystemTest : public ::testing::TestWithParam<KillPlace> {};

TEST_P(KilledOnFileSystemTest, NothingLeftButTheOldOutput) {
  const KillPlace& c = GetParam();
  const std::string reason = whyNotThere(c.base);
  if (!reason.empty()) GTEST_SKIP() << reason;
  ScratchDir dir(c.base);
  if (c.outputExists) writeFile(dir.at("out"), kOld);
  HeldRun run = startHeldRun(dir);
  const int status = signalHeldRun(&run, SIGKILL);
  ASSERT_TRUE(run.held) << "the run did not reach the middle of the file";
  expectKilledRunLeftOutput(KillCase{c.name, SIGKILL, c.outputExists}, status, dir, kOld,
                            {"enc", "fifo", "plain"});
}

INSTANTIATE_TEST_SUITE_P(Places, KilledOnFileSystemTest,
                         ::testing::Values(KillPlace{"tmpfsNew", "/dev/shm", false},
                                           KillPlace{"tmpfsExisting", "/dev/shm", true},
                                           KillPlace{"buildTreeNew", KALTOR_BUILD_TREE, false},
                                           KillPlace{"buildTreeExisting", KALTOR_BUILD_TREE, true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Signals, KilledRunTest,
    ::testing::Values(KillCase{"killExisting", SIGKILL, true}, KillCase{"killNew", SIGKILL, false},
                      KillCase{"termExisting", SIGTERM, true}, KillCase{"termNew", SIGTERM, false},
                      KillCase{"intExisting", SIGINT, true}, KillCase{"hupNew", SIGHUP, false},
                      KillCase{"quitExisting", SIGQUIT, true}, KillCase{"usr1New", SIGUSR1, false},
                      KillCase{"usr2Existing", SIGUSR2, true}, KillCase{"alrmNew", SIGALRM, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

// SIGPIPE and SIGXFSZ are ignored, so one sent by kill changes nothing.
class IgnoredSignalTest : public OutputE2eTest, public ::testing::WithParamInterface<int> {};

TEST_P(IgnoredSignalTest, RunCompletes) {
  HeldRun run = startHeldRun(dir);
  if (!run.held) {
    signalHeldRun(&run, SIGKILL);
    FAIL() << "the run did not reach the middle of the file";
  }
  kill(run.pid, GetParam());
  const auto rest = run.enc.size() - 16 - 1024;
  EXPECT_EQ(write(run.fifo, run.enc.data() + 16 + 1024, rest), static_cast<ssize_t>(rest));
  close(run.fifo);
  EXPECT_EQ(waitExitStatus(run.pid), 0);
  EXPECT_EQ(readFile(dir.at("out")), run.plain);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignalTest, ::testing::Values(SIGPIPE, SIGXFSZ),
                         [](const auto& tc) {
                           return std::string(tc.param == SIGPIPE ? "PIPE" : "XFSZ");
                         });

// --- writes the kernel refuses: a file-size limit, a closed pipe -----------------------

TEST_F(OutputE2eTest, FileSizeLimitIsAWriteErrorAndLeavesNothing) {
  writeFile(dir.at("plain"), randomString(200 * 1024, 5));
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an old output" : "to a new name");
    if (existing) writeFile(dir.at("out"), kOld);
    ProcessOptions options;
    options.cwd = dir.path;
    options.fileSizeLimit = 64 * 1024;
    const ProcessResult r = runKaltor({"-e", "pass", "plain", "out"}, options);
    EXPECT_EQ(r.exitStatus, 1) << "SIGXFSZ must not end the run";
    EXPECT_EQ(r.stdOut, "** ERROR writing data\n");
    if (existing) {
      EXPECT_EQ(readFile(dir.at("out")), kOld);
      EXPECT_EQ(entries(dir.path), (Names{"out", "plain"}));
    } else {
      EXPECT_EQ(entries(dir.path), (Names{"plain"}));
    }
  }
}

// bash running `script`, in which "$@" is the command that runs kaltor.
std::vector<std::string> inBash(const std::string& script) {
  std::vector<std::string> argv = {"/bin/bash", "-c", script, "bash"};
  for (std::string& word : testsupport::programArgv(testsupport::kaltorBinary()))
    argv.push_back(word);
  return argv;
}

TEST_F(OutputE2eTest, ClosedPipeIsAWriteError) {
  writeFile(dir.at("plain"), randomString(2 * 1024 * 1024, 6));
  // The reader leaves at once; kaltor's status is the pipeline's first.
  const ProcessResult r = testsupport::runProcess(
      inBash("\"$@\" -e pass plain | true; echo ${PIPESTATUS[0]}"), inScratch());
  EXPECT_EQ(r.stdOut, "1\n") << "SIGPIPE must not end the run";
}

TEST_F(OutputE2eTest, SmallStackLimitIsEnough) {
  writeFile(dir.at("plain"), randomString(100 * 1024, 7));
  // The run's storage is not on the stack: 128 KiB of stack do.
  const ProcessResult r = testsupport::runProcess(
      inBash("ulimit -s 128 && exec \"$@\" -e pass plain out"), inScratch());
  EXPECT_EQ(r.exitStatus, 0) << r.stdOut << r.stdErr;
  EXPECT_EQ(readFile(dir.at("out")).size(), encipheredLength(100 * 1024));
  EXPECT_EQ(entries(dir.path), (Names{"out", "plain"}));
}

}  // namespace
