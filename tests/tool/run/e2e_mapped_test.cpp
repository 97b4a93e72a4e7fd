// SPDX-License-Identifier: MIT
// Runs whose output is an unnamed temporary file on tmpfs, which cipher
// straight into the output's pages (the mapped run): the same bytes as the
// run through write(2), over sizes around its windows and its last block and
// any number of workers; a file cut short; an input cut under the run, which
// faults on its mapping and fails the run as a read error; and a SIGBUS sent
// from outside, which ends it by the signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/killed_run.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/skips.h"
#include "tests/support/traced_run.h"
#include "tool/output/direct_io.h"
#include "tool/run/run_plan.h"

namespace {

using testsupport::entries;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;
using Names = std::vector<std::string>;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr long kTmpfsMagic = 0x01021994;

// Why /dev/shm cannot take the mapped run here: "" when it can.
std::string whyNoTmpfs() {
  struct statfs fs;
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != kTmpfsMagic) {
    return "no tmpfs at /dev/shm on this machine";
  }
  if (!testsupport::canMakeScratchIn("/dev/shm")) return "/dev/shm may not be written here";
  return "";
}

testsupport::ProcessResult run(const std::vector<std::string>& args, const ScratchDir& dir,
                               int threads) {
  testsupport::ProcessOptions options;
  options.cwd = dir.path;
  options.seconds = 60;
  if (threads > 0) options.env = {"KALTOR_THREADS=" + std::to_string(threads)};
  return testsupport::runKaltor(args, options);
}

struct MappedCase {
  const char* name;
  std::size_t size;
  int threads;  // 0: the default count
};
void PrintTo(const MappedCase& c, std::ostream* os) { *os << c.name; }

class MappedRun : public ::testing::TestWithParam<MappedCase> {};

// The windows are 8 MiB of the data, more on a large run (mapWindowBytes); a
// run maps from 4 MiB of input on.
TEST_P(MappedRun, WritesTheBytesOfTheRunThroughWrite) {
  const MappedCase& c = GetParam();
  if (const std::string why = whyNoTmpfs(); !why.empty())
    KALTOR_SKIP(testsupport::Lack::kFileSystem) << why;
  ScratchDir dir("/dev/shm");
  const std::string plain = testsupport::randomString(c.size, 3434);
  writeFile(dir.at("plain"), plain);

  const auto mapped = run({"-e", "pw", "plain", "plain.kal"}, dir, c.threads);
  ASSERT_EQ(mapped.exitStatus, 0) << mapped.stdOut;
  // Standard output takes the bytes through write(2).
  const auto written = run({"-e", "pw", "plain"}, dir, c.threads);
  ASSERT_EQ(written.exitStatus, 0);
  const std::string enciphered = readFile(dir.at("plain.kal"));
  ASSERT_EQ(enciphered.size(), 16 + (c.size + 15) / 16 * 16);
  // The header's filler differs from run to run; the data never.
  EXPECT_TRUE(enciphered.substr(16) == written.stdOut.substr(16)) << "the data differs";

  const auto back = run({"-d", "pw", "plain.kal", "back"}, dir, c.threads);
  ASSERT_EQ(back.exitStatus, 0) << back.stdOut;
  EXPECT_TRUE(readFile(dir.at("back")) == plain) << "deciphered bytes differ";
  EXPECT_EQ(entries(dir.path), (Names{"back", "plain", "plain.kal"}));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MappedRun,
    ::testing::Values(MappedCase{"atTheSmallest", 4 * kMiB, 0},
                      MappedCase{"aPartBlockPastTheSmallest", 4 * kMiB + 1, 0},
                      MappedCase{"aByteShortOfAWindow", 8 * kMiB - 1, 2},
                      MappedCase{"oneWindow", 8 * kMiB, 0},
                      MappedCase{"aBlockPastAWindow", 8 * kMiB + 16, 3},
                      MappedCase{"threeWindowsAndABitOnOneWorker", 24 * kMiB + 5, 1},
                      MappedCase{"threeWindowsAndABitOnManyWorkers", 24 * kMiB + 5, 16},
                      // Windows of 32 MiB, the last one 16 MiB and a bit.
                      MappedCase{"largeWindowsAndABit", 144 * kMiB + 21, 1}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Cut short by any amount, deciphering fails as the run through write(2)
// does, and leaves no name.
TEST(MappedRunCut, ACutFileFailsAndLeavesNoName) {
  if (const std::string why = whyNoTmpfs(); !why.empty())
    KALTOR_SKIP(testsupport::Lack::kFileSystem) << why;
  ScratchDir dir("/dev/shm");
  writeFile(dir.at("plain"), testsupport::randomString(6 * kMiB + 3, 77));
  ASSERT_EQ(run({"-e", "pw", "plain", "whole.kal"}, dir, 0).exitStatus, 0);
  const std::string whole = readFile(dir.at("whole.kal"));
  for (const std::size_t cut : {std::size_t{1}, std::size_t{9}, std::size_t{4096}, 3 * kMiB}) {
    writeFile(dir.at("cut.kal"), whole.substr(0, whole.size() - cut));
    const auto r = run({"-d", "pw", "cut.kal", "out"}, dir, 0);
    EXPECT_EQ(r.exitStatus, 1) << cut;
    EXPECT_EQ(r.stdOut, "** ERROR, file 'cut.kal' is cut short **\n") << cut;
    EXPECT_EQ(entries(dir.path), (Names{"cut.kal", "plain", "whole.kal"})) << cut;
  }
}

// The two forms of one enciphering run, and what each prints where the input
// is cut under it.
struct Form {
  std::vector<std::string> args;
  const char* cutOut;  // on standard output
  const char* cutErr;  // on standard error
};
const Form kForms[] = {
    {{"-e", "pw", "plain", "out"}, "** ERROR reading input\n", ""},
    {{"--encipher", "--passphrase-file", "pw", "plain", "out"}, "", "kaltor: plain: cannot read\n"},
};

// A run of `form` over `plainBytes` in `folder` (/dev/shm unless given) on
// one worker, the main thread, which ptrace holds (with more, the others could
// take every window before it takes one): mapped, past kDirectMinBytes in
// /dev/shm, at madvise(..., MADV_POPULATE_WRITE), its window of the input
// mapped and about to cipher; else, through write(2) or direct writes, once
// the first chunk is out (seen in /proc: root).
class HeldRun {
 public:
  HeldRun(const Form& form, std::size_t plainBytes, const std::string& folder = "/dev/shm")
      : dir(folder) {
    writeFile(dir.at("plain"), testsupport::randomString(plainBytes, 78));
    writeFile(dir.at("pw"), "pw\n");
    if (printed[0] == nullptr || printed[1] == nullptr) return;
    setenv("KALTOR_THREADS", "1", 1);
    t = testsupport::startTraced(form.args, dir.path, fileno(printed[0]), fileno(printed[1]));
    unsetenv("KALTOR_THREADS");
    if (WIFEXITED(t.status)) {
      traceable = WEXITSTATUS(t.status) != testsupport::kNoPtrace;
      return;
    }
    const bool mapped =
        folder == "/dev/shm" && static_cast<long long>(plainBytes) >= kaltor::kDirectMinBytes;
    held = testsupport::runUntil(&t, [&] {
      return mapped ? testsupport::atSyscallEntry(t.pid, SYS_madvise, 2, MADV_POPULATE_WRITE)
                    : testsupport::openTempSize(t.pid, dir.path) >=
                          16 + static_cast<off_t>(kaltor::kChunkBytes);
    });
  }
  ~HeldRun() {
    for (std::FILE* f : printed) {
      if (f != nullptr) std::fclose(f);
    }
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // What it printed on standard output (0) or standard error (1).
  std::string text(int i) const {
    std::string s(256, '\0');
    s.resize(static_cast<std::size_t>(pread(fileno(printed[i]), s.data(), s.size(), 0)));
    return s;
  }

  ScratchDir dir;
  std::FILE* printed[2] = {std::tmpfile(), std::tmpfile()};
  testsupport::Traced t;
  bool traceable = true;
  bool held = false;
};

// Cuts the input of the held `run` of `form` to nothing and lets it go on: it
// fails as a read, printing what `form` prints, and leaves no name.
void expectCutFailsAsARead(const Form& form, HeldRun* run) {
  EXPECT_TRUE(run->held) << "the run never reached the middle of its data";
  if (run->held) {
    EXPECT_EQ(truncate(run->dir.at("plain").c_str(), 0), 0);
  }
  ptrace(PTRACE_DETACH, run->t.pid, nullptr, nullptr);
  EXPECT_EQ(testsupport::waitExitStatus(run->t.pid), 1);
  EXPECT_EQ(run->text(0), form.cutOut);
  EXPECT_EQ(run->text(1), form.cutErr);
  EXPECT_EQ(entries(run->dir.path), (Names{"plain", "pw"}));
}

// An input cut by another process after it was mapped: the cipher's touch
// of a page the file no longer has faults with SIGBUS, which the run reports
// as the run through write(2) reports a file cut while read (a read error,
// with no reason, as no call failed), leaving no name and ending by its own
// status; in both forms, beside that run held and cut the same way.
TEST(MappedRunCut, AnInputCutUnderTheRunFailsAsARead) {
  if (const std::string why = whyNoTmpfs(); !why.empty())
    KALTOR_SKIP(testsupport::Lack::kFileSystem) << why;
  if (testsupport::underEmulator())
    KALTOR_SKIP(testsupport::Lack::kEmulator) << "qemu-user has no ptrace: the run cannot be held";
  // The undumpable run's files show in /proc to root only.
  for (const std::size_t bytes : geteuid() == 0 ? std::vector<std::size_t>{12 * kMiB, 3 * kMiB}
                                                : std::vector<std::size_t>{12 * kMiB}) {
    for (const Form& form : kForms) {
      SCOPED_TRACE(form.args[0] + " over " + std::to_string(bytes));
      HeldRun run(form, bytes);
      if (!run.traceable) KALTOR_SKIP(testsupport::Lack::kPrivilege) << "no ptrace here";
      expectCutFailsAsARead(form, &run);
    }
  }
}

// The same on a disk whose file system takes direct writes, where the run's
// data goes out with O_DIRECT: the input cut under it fails the run as a read.
TEST(DirectRunCut, AnInputCutUnderTheRunFailsAsARead) {
  if (geteuid() != 0)
    KALTOR_SKIP(testsupport::Lack::kPrivilege) << "the undumpable run's files show to root only";
  if (testsupport::underEmulator())
    KALTOR_SKIP(testsupport::Lack::kEmulator) << "qemu-user has no ptrace: the run cannot be held";
  if (!testsupport::takesDirectWrites(KALTOR_BUILD_TREE)) {
    KALTOR_SKIP(testsupport::Lack::kFileSystem)
        << "the build tree's file system gives no direct-I/O alignment";
  }
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.args[0]);
    HeldRun run(form, 12 * kMiB, KALTOR_BUILD_TREE);
    if (!run.traceable) KALTOR_SKIP(testsupport::Lack::kPrivilege) << "no ptrace here";
    expectCutFailsAsARead(form, &run);
  }
}

// A SIGBUS sent by another process while the run ciphers in its mapped
// window is no fault of its pages: the call ends by the signal, printing
// nothing, and leaves no name; in both forms.
TEST(MappedRunSignal, ASigbusSentInTheWindowEndsTheCallByIt) {
  if (const std::string why = whyNoTmpfs(); !why.empty())
    KALTOR_SKIP(testsupport::Lack::kFileSystem) << why;
  if (testsupport::underEmulator())
    KALTOR_SKIP(testsupport::Lack::kEmulator) << "qemu-user has no ptrace: the run cannot be held";
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.args[0]);
    HeldRun run(form, 12 * kMiB);
    if (!run.traceable) KALTOR_SKIP(testsupport::Lack::kPrivilege) << "no ptrace here";
    EXPECT_TRUE(run.held) << "the run never reached its output's pages";
    EXPECT_EQ(testsupport::signalAndRelease(&run.t, SIGBUS, run.held), 128 + SIGBUS);
    EXPECT_EQ(run.text(0) + run.text(1), "");
    EXPECT_EQ(entries(run.dir.path), (Names{"plain", "pw"}));
  }
}

}  // namespace
